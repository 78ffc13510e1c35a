// Start-up: assembles the window shell, the facilities and the compiled-in context, then
// hands the main thread to the event loop for the rest of the process.
#pragma once

#include <string_view>

namespace kestrune {

// Never returns: the event loop ends the process (0 when the last window closes, or the
// code a facility asked for); a start-up failure ends it with shell::kStartupFailureExitCode.
[[noreturn]] void run();

// One line on standard error, then the start-up failure code.
[[noreturn]] void fail_startup(std::string_view description);

}  // namespace kestrune
