// Starting an installer the way the Windows shell does: ShellExecuteW with the verb
// "open" and a parameter string. Outcomes are ShellExecuteW's return codes, so one
// failure table serves every OS: above 32 means started, the rest are SE_ERR_* codes.
#pragma once

#include <string>

namespace kestrune::platform {

// Starts the file with the parameter string and does not wait for it.
int shell_execute(const std::string& file, const std::string& parameters);

// Whether a code of shell_execute says the program was started (above 32).
bool launch_started(int code);

// The system's message for the launch codes that are system error codes
// (2, 3, 5, 8 and 11), in the form of files.h's os_error_text.
std::string launch_error_text(int code);

// The text of any ShellExecuteW failure code (32 and below): the system's message for the
// codes above, fixed texts for the others.
std::string launch_failure_text(int code);

}  // namespace kestrune::platform
