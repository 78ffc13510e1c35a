// Standard error as a person's terminal: whether it is one (and not a file, a pipe or the
// null device), and how many columns it has, so that a program can draw a line that is
// redrawn in place there and print nothing of the kind anywhere else.
#pragma once

#include <optional>

namespace kestrune::platform {

bool standard_error_is_terminal();

// The width of the terminal on standard error; nullopt when it is not a terminal or does
// not say.
std::optional<int> standard_error_columns();

}  // namespace kestrune::platform
