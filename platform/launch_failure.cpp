/*
 * Turns ShellExecuteW result codes into a yes or no and into text, for real codes and for those
 * produced on other systems alike.
 */
#include "platform/launch.h"
#include "platform/shell_execute_codes.h"

#include <string>

namespace kestrune::platform {

// The bound itself is a failure: 32 gives false, 33 gives true.
bool launch_started(int code) { return code > shell_execute_code::kHighestFailure; }

// The one table of ShellExecuteW's failure texts, whichever system produced the code.
std::string launch_failure_text(int code) {
    using namespace shell_execute_code;
    switch (code) {
        case kOutOfResources:
            return "the system is out of memory or resources";
        case kFileNotFound:
        case kPathNotFound:
        case kAccessDenied:
        case kOutOfMemory:
        case kBadFormat:
            // These are also system error codes, so the wording comes from the system and differs
            // between platforms.
            return launch_error_text(code);
        case kSharingViolation:
            return "a sharing violation occurred";
        case kAssociationIncomplete:
        case kNoAssociation:
            return "no application is associated with the installer";
        case kDdeTimeout:
        case kDdeFailed:
        case kDdeBusy:
            return "the DDE transaction failed";
        case kDllNotFound:
            return "the specified DLL was not found";
        // Started codes land here too, so ask launch_started first; otherwise 42 would read as a
        // failure.
        default:
            return "ShellExecuteW failed with code " + std::to_string(code);
    }
}

}  // namespace kestrune::platform
