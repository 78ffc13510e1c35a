// The parts of the process environment the updater reads: the system's temporary
// directory and the Windows directory named by SYSTEMROOT.
#pragma once

#include "lib/error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::platform {

// The system's temporary directory as the system reports it (it may be relative).
Result<std::filesystem::path> temp_directory();

// SYSTEMROOT as UTF-8, or nothing when it is unset or not valid Unicode.
std::optional<std::string> system_root();

}  // namespace kestrune::platform
