// Exclusive creation of directories and files, with the system's own wording for
// failures: "<system message> (os error <code>)", the form every I/O text takes.
#pragma once

#include "lib/error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace kestrune::platform {

// The system's message for an error code of this OS, as "<message> (os error <code>)".
std::string os_error_text(int code);

// Creates the directory, accessible to the current user only. Yields false when
// the name is taken, an error for any other failure.
Result<bool> create_new_directory(const std::filesystem::path& path);

// A file written by write_new_file, held until this is dropped. On Windows the hold is a
// handle that reads and lets others only read: nothing can change, replace, rename or delete
// the file until it has been started (starting it only reads). POSIX has no such lock; there
// the private work directory is what keeps others out, and nothing is held.
class WrittenFile {
public:
    WrittenFile() = default;
    explicit WrittenFile(std::shared_ptr<void> hold) : hold_(std::move(hold)) {}
    void release() { hold_.reset(); }

private:
    std::shared_ptr<void> hold_;
};

// Creates the file (failing if the name exists) and writes all bytes. A file that
// was created but could not be written completely is removed again. On POSIX the
// file is executable by its owner, as any file may be started on Windows. On Windows
// the file is opened again under the hold and read back: a file that no longer holds
// exactly these bytes is refused and removed.
Result<WrittenFile> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// True when users other than the file's owner may read it: on POSIX its group or others have
// read access. Windows files carry ACLs that a profile folder grants to administrators anyway,
// so there the answer is always false.
bool readable_by_others(const std::filesystem::path& path);

// Holds a file that is already there (one extracted from an archive) as write_new_file holds
// the file it writes. Fails while anyone else may write to it, rename it or delete it.
Result<WrittenFile> hold_file(const std::filesystem::path& path);

}  // namespace kestrune::platform
