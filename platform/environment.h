// The parts of the process environment the updater reads: the system's temporary
// directory and the Windows directory named by SYSTEMROOT; and the one value it leaves
// for the installer it starts.
#pragma once

#include "lib/error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::platform {

// The system's temporary directory as the system reports it (it may be relative).
Result<std::filesystem::path> temp_directory();

// A variable's value as UTF-8, or nothing when it is unset or not valid Unicode.
std::optional<std::string> environment_value(const std::string& name);

// SYSTEMROOT as UTF-8, or nothing when it is unset or not valid Unicode.
std::optional<std::string> system_root();

// Sets a variable of this process's environment, which the programs it starts inherit.
// Only while no other thread reads the environment (POSIX).
Result<void> set_environment_variable(const std::string& name, const std::string& value);

}  // namespace kestrune::platform
