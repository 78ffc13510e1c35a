// Stands in for the browser in the missing-runtime dialog test: the test makes it the default
// action for http and https addresses in its wine prefix, so following the dialog's link opens
// nothing. Each start appends one line to the file named by KESTRUNE_TEST_DEFAULT_ACTION_RECORD,
// in UTF-8: the show command it was started with ("-" when none was given), then every argument,
// each after a tab.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    return result;
}

}  // namespace

int wmain() {
    wchar_t target[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"KESTRUNE_TEST_DEFAULT_ACTION_RECORD", target, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 2;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    std::string line =
        (startup.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(startup.wShowWindow) : std::string("-");
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) return 3;
    for (int i = 1; i < count; ++i) line += "\t" + utf8(arguments[i]);
    LocalFree(arguments);
    line += "\n";

    // One write to a file opened for appending keeps each start's line whole.
    HANDLE file = CreateFileW(target, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 4;
    DWORD written = 0;
    const bool ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                    written == line.size();
    CloseHandle(file);
    return ok ? 0 : 5;
}
