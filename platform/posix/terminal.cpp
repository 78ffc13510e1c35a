#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kestrune::platform {

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

std::optional<int> standard_error_columns() {
    winsize size{};
    // A pseudo-terminal nobody has sized reports 0 columns.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
    return static_cast<int>(size.ws_col);
}

}  // namespace kestrune::platform
