// The one line the program writes on standard error when it cannot go on as asked: start-up
// failed, a restart could not start the program again, or an installer could not be started
// once the windows were gone.
#pragma once

#include <string_view>

namespace kestrune::shell {

// Writes "error while running Kestrune: <reason>" and a line break, flushed.
void write_error_line(std::string_view reason);

}  // namespace kestrune::shell
