// The console events after which the system ends the program unless a handler keeps it: Ctrl-C,
// Ctrl-Break, the console closed, the user logging off, the system shutting down. The handlers
// that remove a program's unfinished work on the way out act on exactly these.
#pragma once

#include <windows.h>

namespace kestrune::platform {

inline bool ends_the_program(DWORD console_event) {
    switch (console_event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            return true;
        default:
            return false;
    }
}

}  // namespace kestrune::platform
