// Packaged as kestrune.exe in the road test's releases: each start appends one record to the
// file named by KESTRUNE_ROAD_RECORD, so the test sees how the installer started the program.
// A record is NUL-terminated UTF-8 fields: the argument count, the program's own path, the raw
// command line, then every argument as CommandLineToArgvW splits it, program path excluded.
// With KESTRUNE_ROAD_LINGER_MS it then keeps running that long, as a launcher still open would.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    return result;
}

void field(std::string& record, const std::string& text) {
    record += text;
    record.push_back('\0');
}

}  // namespace

int wmain() {
    wchar_t target[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"KESTRUNE_ROAD_RECORD", target, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 2;

    std::wstring program(32768, L'\0');
    program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
    const wchar_t* command_line = GetCommandLineW();
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(command_line, &count);
    if (!arguments) return 3;

    std::string record;
    field(record, std::to_string(count - 1));
    field(record, utf8(program.c_str()));
    field(record, utf8(command_line));
    for (int i = 1; i < count; ++i) field(record, utf8(arguments[i]));
    LocalFree(arguments);

    // One write to a file opened for appending keeps each record whole.
    HANDLE file = CreateFileW(target, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 4;
    DWORD written = 0;
    const bool ok = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) &&
                    written == record.size();
    CloseHandle(file);
    wchar_t linger[16];
    const DWORD linger_length = GetEnvironmentVariableW(L"KESTRUNE_ROAD_LINGER_MS", linger, 16);
    if (linger_length > 0 && linger_length < 16) Sleep(static_cast<DWORD>(_wtoi(linger)));
    return ok ? 0 : 5;
}
