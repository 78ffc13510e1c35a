#include "platform/relaunch.h"

#include <string>

#include <windows.h>

#include "platform/files.h"
#include "platform/program.h"
#include "platform/win32/wide.h"

namespace kestrune::platform {

Result<void> relaunch_self() {
    auto program = KESTRUNE_TRY(program_path());
    // The command line exactly as this process got it, so the new instance sees the same
    // arguments however they were quoted. CreateProcessW may write into its copy.
    std::wstring command_line = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return fail("unable to start " + narrow(program.native()) + ": " +
                    os_error_text(static_cast<int>(GetLastError())));
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

}  // namespace kestrune::platform
