// Packaged as kestrune.exe in the road test's releases: each start appends one record to the
// file named by KESTRUNE_ROAD_RECORD, so the test sees how the installer started the program.
// A record is NUL-terminated UTF-8 fields: the argument count, the program's own path, the raw
// command line, then every argument as CommandLineToArgvW splits it, program path excluded.
// With KESTRUNE_ROAD_LINGER_MS it then keeps running that long, as a launcher still open would;
// with KESTRUNE_ROAD_CLOSED_WHEN too, it ends as soon as the file that names exists, as a launcher
// its user closes would: a test that waits on the installer cannot then lose a race to a clock.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/windows/recording.h"

namespace {

void field(std::string& record, const std::string& text) {
    record += text;
    record.push_back('\0');
}

}  // namespace

int wmain() {
    using kestrune::testing::utf8;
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

    const int written = kestrune::testing::append_record(L"KESTRUNE_ROAD_RECORD", record);
    wchar_t linger[16];
    const DWORD linger_length = GetEnvironmentVariableW(L"KESTRUNE_ROAD_LINGER_MS", linger, 16);
    if (linger_length == 0 || linger_length >= 16) return written;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(_wtoi(linger));
    wchar_t closed[MAX_PATH];
    const DWORD closed_length = GetEnvironmentVariableW(L"KESTRUNE_ROAD_CLOSED_WHEN", closed, MAX_PATH);
    const bool closable = closed_length > 0 && closed_length < MAX_PATH;
    for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
        if (closable && GetFileAttributesW(closed) != INVALID_FILE_ATTRIBUTES) break;
        Sleep(static_cast<DWORD>(closable ? std::min<ULONGLONG>(deadline - now, 100) : deadline - now));
    }
    return written;
}
