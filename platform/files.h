// Exclusive creation of directories and files, with the system's own wording for
// failures: "<system message> (os error <code>)", the form every I/O text takes.
#pragma once

#include "lib/error.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace kestrune::platform {

// The system's message for an error code of this OS, as "<message> (os error <code>)".
std::string os_error_text(int code);

// Creates the directory, accessible to the current user only. Yields false when
// the name is taken, an error for any other failure.
Result<bool> create_new_directory(const std::filesystem::path& path);

// Creates the file (failing if the name exists) and writes all bytes. A file that
// was created but could not be written completely is removed again. On POSIX the
// file is executable by its owner, as any file may be started on Windows.
Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace kestrune::platform
