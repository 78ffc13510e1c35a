#include "platform/library_search.h"

#include <windows.h>

namespace kestrune::platform {

void restrict_library_search() {
    // Present since Windows 8, below the versions the program runs on: it cannot fail for a
    // missing function, and its only failure (an invalid flag) is a fixed argument here.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace kestrune::platform
