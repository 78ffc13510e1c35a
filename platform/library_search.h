// Where the program's later library loads look. Windows searches the program's own folder
// first for a library loaded by bare name, so whoever can write there could slip in a library
// under a system library's name; the program narrows the search before it loads anything.
#pragma once

namespace kestrune::platform {

// Libraries loaded by bare name from here on come from the system folder only. A load that
// names its folder itself (WebView2Loader.dll, from the program's folder) is unaffected.
// Nothing to do on POSIX, whose loader never searches the program's folder.
void restrict_library_search();

}  // namespace kestrune::platform
