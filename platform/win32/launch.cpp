#include "platform/launch.h"
#include "platform/files.h"
#include "platform/shell_execute_codes.h"
#include "platform/win32/wide.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace kestrune::platform {

int shell_execute(const std::string& file, const std::string& parameters) {
    // The shell may hand the start to an extension that needs COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring wide_file = widen(file);
    const std::wstring wide_parameters = widen(parameters);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide_file.c_str(), wide_parameters.c_str(), nullptr, SW_SHOW));
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    // Above the highest failure code the value is an instance handle, not a code.
    using namespace shell_execute_code;
    return result > kHighestFailure ? kStarted : static_cast<int>(result);
}

std::string launch_error_text(int code) {
    // These ShellExecuteW codes are the system error codes of the same numbers.
    return os_error_text(code);
}

}  // namespace kestrune::platform
