/*
 * Answers questions about the console behind standard error and reads a line from the user without
 * showing it. The two queries use the standard error handle, so redirecting it changes their
 * answers. The hidden read opens the console by name instead, turns echo off, collects characters
 * up to the line feed and then puts the old mode back.
 */
#include "platform/terminal.h"

#include "platform/win32/wide.h"

#include <memory>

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

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle open_console(const wchar_t* name) {
    const HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null; unmapped, it would
    // pass the caller's checks and reach CloseHandle.
    return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

}  // namespace

// The console itself (CONIN$, CONOUT$), whatever the standard handles were redirected to.
Result<std::string> read_hidden_line(std::string_view prompt) {
    const Handle input = open_console(L"CONIN$");
    const Handle output = open_console(L"CONOUT$");
    DWORD mode = 0;
    // Besides proving that the input is a console, this call saves the mode that is restored after
    // the read.
    if (!input || !output || !GetConsoleMode(input.get(), &mode)) {
        return fail("there is no terminal to read the password from");
    }
    SetConsoleMode(input.get(), (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
    const std::wstring wide_prompt = widen(prompt);
    DWORD written = 0;
    WriteConsoleW(output.get(), wide_prompt.data(), static_cast<DWORD>(wide_prompt.size()), &written, nullptr);
    std::wstring line;
    bool read_failed = false;
    for (;;) {
        // Reading one character at a time puts no fixed limit on the line: "ab" and Enter arrive
        // as a, b, CR, LF.
        wchar_t c = 0;
        DWORD count = 0;
        if (!ReadConsoleW(input.get(), &c, 1, &count, nullptr) || count == 0) {
            read_failed = true;
            break;
        }
        if (c == L'\n') break;
        if (c != L'\r') line += c;
    }
    // Restored before the failure is reported, so echo comes back on both paths.
    SetConsoleMode(input.get(), mode);
    // The user's Enter was not echoed, so the cursor is still on the prompt's line.
    WriteConsoleW(output.get(), L"\r\n", 2, &written, nullptr);
    if (read_failed) return fail("cannot read the password from the terminal");
    return narrow(line);
}

}  // namespace kestrune::platform
