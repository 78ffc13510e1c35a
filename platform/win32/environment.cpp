/*
 * Reads the temporary directory and environment variables through the wide Windows calls,
 * converting names and values at the boundary. Both readers size a buffer from the length the
 * system reports, and system failures become error text.
 */
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/win32/wide.h"

#include <windows.h>

namespace kestrune::platform {

Result<std::filesystem::path> temp_directory() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            return fail(os_error_text(static_cast<int>(GetLastError())));
        }
        // On success the length leaves out the terminator; when the buffer is too small it is the
        // size needed, so the loop tries again.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(length + 1);
    }
}

std::optional<std::string> environment_value(const std::string& name) {
    const std::wstring wide_name = widen(name);
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    // The variable may have grown or gone since it was measured. One set to an empty value also
    // ends here: size 1, length 0.
    if (length == 0 || length >= size) {
        return std::nullopt;
    }
    value.resize(length);
    if (!is_valid_utf16(value)) {
        return std::nullopt;
    }
    return narrow(value);
}

std::optional<std::string> system_root() { return environment_value("SYSTEMROOT"); }

Result<void> set_environment_variable(const std::string& name, const std::string& value) {
    if (!SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str())) {
        return fail(os_error_text(static_cast<int>(GetLastError())));
    }
    return {};
}

}  // namespace kestrune::platform
