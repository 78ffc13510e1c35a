// The start-up error dialog for a machine without the WebView2 runtime. The window shell shows
// it before the first web view, and start-up fails once it is closed.
#pragma once

namespace kestrune::shell {

// Shows the modal task dialog (no owner, title "Error", error icon, one OK button; Enter,
// Escape and the close box close it) and returns once it is closed. Its link hands the
// runtime's download page to the default browser and leaves the dialog up. Needs the common
// controls 6 of the program's manifest.
void show_missing_runtime_dialog();

}  // namespace kestrune::shell
