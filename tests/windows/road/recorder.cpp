// Packaged as kestrune.exe in the road test's releases: each start appends one record to the
// file named by KESTRUNE_ROAD_RECORD, so the test sees how the installer started the program.
// A record is NUL-terminated UTF-8 fields: the argument count, the program's own path, the raw
// command line, then every argument as CommandLineToArgvW splits it, program path excluded.
// With KESTRUNE_ROAD_LINGER_MS it then keeps running that long, as a launcher still open would.
#include <windows.h>

#include <shellapi.h>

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
    if (linger_length > 0 && linger_length < 16) Sleep(static_cast<DWORD>(_wtoi(linger)));
    return written;
}
