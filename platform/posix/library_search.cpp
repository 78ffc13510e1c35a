/*
 * Leaves the library search as it is: the call has no effect here.
 */
#include "platform/library_search.h"

namespace kestrune::platform {

void restrict_library_search() {}

}  // namespace kestrune::platform
