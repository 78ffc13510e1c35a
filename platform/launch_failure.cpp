#include "platform/launch.h"

#include <string>

namespace kestrune::platform {

// The one table of ShellExecuteW's failure texts, whichever system produced the code.
std::string launch_failure_text(int code) {
    switch (code) {
        case 0:
            return "the system is out of memory or resources";
        case 2:
        case 3:
        case 5:
        case 8:
        case 11:
            return launch_error_text(code);
        case 26:
            return "a sharing violation occurred";
        case 27:
        case 31:
            return "no application is associated with the installer";
        case 28:
        case 29:
        case 30:
            return "the DDE transaction failed";
        case 32:
            return "the specified DLL was not found";
        default:
            return "ShellExecuteW failed with code " + std::to_string(code);
    }
}

}  // namespace kestrune::platform
