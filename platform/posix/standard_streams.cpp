#include "platform/standard_streams.h"

namespace kestrune::platform {

// POSIX streams have no text mode.
void use_binary_standard_streams() {}

}  // namespace kestrune::platform
