#include "platform/program.h"
#include "platform/files.h"
#include "platform/win32/wide.h"

#include <memory>

#include <windows.h>
#include <shellapi.h>

namespace kestrune::platform {

namespace {

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

}  // namespace

// Windows keeps the command line as UTF-16 text, which main()'s narrow argv cannot
// carry intact; launcher_arguments() reads it from there instead.
void set_launcher_arguments(int, char**) {}

std::vector<std::string> launcher_arguments() {
    int count = 0;
    std::unique_ptr<wchar_t*, LocalFreer> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::string> result;
    if (!arguments) {
        return result;
    }
    for (int i = 0; i < count; ++i) {
        result.push_back(narrow(arguments.get()[i]));
    }
    return result;
}

Result<std::filesystem::path> program_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return fail(os_error_text(static_cast<int>(GetLastError())));
        }
        // A full buffer means the name was cut short.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

void end_process(int code) {
    ExitProcess(static_cast<UINT>(code));
}

}  // namespace kestrune::platform
