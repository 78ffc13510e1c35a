// The Windows command-line rules, both ways: quoting one argument so that it is read back
// whole, and splitting a parameter string as CommandLineToArgvW does for every argument after
// the program name (so that the POSIX launch hands an installer the same arguments Windows
// would, and tests can check what an installer receives).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::platform {

// Quoted when empty or holding a blank, TAB or any character of `also_enclose`; backslashes
// doubled where a quote follows them, each quote escaped with a backslash.
std::string quote_windows_argument(std::string_view argument, std::string_view also_enclose = "");

// Splits a parameter string (the part after the program name). Works on UTF-8:
// the rules only look at blanks, tabs, double quotes and backslashes.
std::vector<std::string> split_windows_command_line(std::string_view parameters);

}  // namespace kestrune::platform
