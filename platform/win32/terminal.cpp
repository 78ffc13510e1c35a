#include "platform/terminal.h"

#include <windows.h>

namespace kestrune::platform {

// _isatty() also says yes for the NUL device (any character device); only a console
// answers GetConsoleMode.
bool standard_error_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::optional<int> standard_error_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return std::nullopt;
    // The visible window, not the buffer, which is often far wider.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns <= 0) return std::nullopt;
    return columns;
}

}  // namespace kestrune::platform
