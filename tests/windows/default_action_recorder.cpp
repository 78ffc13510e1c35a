// Stands in for the browser in the missing-runtime dialog test: the test makes it the default
// action for http and https addresses in its wine prefix, so following the dialog's link opens
// nothing. Each start appends one line to the file named by KESTRUNE_TEST_DEFAULT_ACTION_RECORD,
// in UTF-8: the show command it was started with ("-" when none was given), then every argument,
// each after a tab.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "tests/windows/recording.h"

int wmain() {
    using kestrune::testing::utf8;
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
    return kestrune::testing::append_record(L"KESTRUNE_TEST_DEFAULT_ACTION_RECORD", line + "\n");
}
