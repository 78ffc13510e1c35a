// Standard error as a person's terminal: whether it is one (and not a file, a pipe or the
// null device), and how many columns it has, so that a program can draw a line that is
// redrawn in place there and print nothing of the kind anywhere else; and a password typed
// there without echo.
#pragma once

#include "lib/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::platform {

bool standard_error_is_terminal();

// The width of the terminal on standard error; nullopt when it is not a terminal or does
// not say.
std::optional<int> standard_error_columns();

// A line typed on the controlling terminal (the console on Windows), not echoed: a password.
// The prompt goes to the terminal too, so standard output and error stay the program's.
// Fails when the program has no terminal. The line ending is not part of the text.
Result<std::string> read_hidden_line(std::string_view prompt);

}  // namespace kestrune::platform
