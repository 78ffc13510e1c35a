/*
 * Reads and sets process environment variables through the C library; values handed out as text
 * are checked for UTF-8 first.
 */
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/utf8.h"

#include <cerrno>
#include <cstdlib>

namespace kestrune::platform {

Result<std::filesystem::path> temp_directory() {
    const char* value = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, since an empty path would name no directory.
    if (value != nullptr && *value != '\0') {
        return std::filesystem::path(value);
    }
    return std::filesystem::path("/tmp");
}

std::optional<std::string> environment_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> system_root() { return environment_value("SYSTEMROOT"); }

Result<void> set_environment_variable(const std::string& name, const std::string& value) {
    // The final 1 overwrites an existing value; with 0 setenv would keep it and still report
    // success.
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        return fail(os_error_text(errno));
    }
    return {};
}

}  // namespace kestrune::platform
