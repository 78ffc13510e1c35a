// What the small Windows programs of the tests share: they write down how they were started
// into a file that the test names in an environment variable.
#pragma once

#include <windows.h>

#include <string>

namespace kestrune::testing {

inline std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    return result;
}

// Appends `record` to the file named by the variable, in one write to a file opened for
// appending, so each start's record stays whole. 0, or the program's exit code for the failure:
// 2 the variable is unset, 4 the file cannot be opened, 5 the write fell short.
inline int append_record(const wchar_t* variable, const std::string& record) {
    wchar_t target[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(variable, target, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 2;
    HANDLE file = CreateFileW(target, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 4;
    DWORD written = 0;
    const bool ok = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) &&
                    written == record.size();
    CloseHandle(file);
    return ok ? 0 : 5;
}

}  // namespace kestrune::testing
