// The Windows command-line splitting rules (those of CommandLineToArgvW for every
// argument after the program name), so that the POSIX launch hands an installer the
// same arguments Windows would, and tests can check what an installer receives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::platform {

// Splits a parameter string (the part after the program name). Works on UTF-8:
// the rules only look at blanks, tabs, double quotes and backslashes.
std::vector<std::string> split_windows_command_line(std::string_view parameters);

}  // namespace kestrune::platform
