// A file written piece by piece under a temporary name, which takes its final name only once
// it is complete. Until then it is removed when the PartFile is dropped, and also when the user
// interrupts the program (Ctrl-C, a closed terminal or SIGTERM on POSIX; Ctrl-C, Ctrl-Break or
// a closed console on Windows), which then ends as the interruption would have ended it: an
// interrupted or failed write leaves nothing behind. One PartFile at a time is covered against
// interruption; a second one made while the first is open is only removed when dropped.
// On Windows nobody else can write, rename or delete the file while it is being written.
// Failures read "<system message> (os error <code>)".
#pragma once

#include "lib/error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace kestrune::platform {

// Who may read the file: anyone the folder lets in, or only the user who made it (a secret
// key; a DACL naming only that user on Windows, mode 0600 on POSIX).
enum class Readers { Anyone, OwnerOnly };

class PartFile {
public:
    // Creates the file; fails if the name is taken.
    static Result<PartFile> create(const std::filesystem::path& path, Readers readers = Readers::Anyone);
    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&&) = delete;
    ~PartFile();

    Result<void> write(std::span<const std::uint8_t> bytes);
    // Closes the file and renames it to `final_path`, replacing a file of that name. On failure
    // the file is removed.
    Result<void> finish_as(const std::filesystem::path& final_path);
    // The same, but fails when `final_path` already exists, which is then left as it was.
    Result<void> finish_as_new(const std::filesystem::path& final_path);

    struct State;

private:
    explicit PartFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kestrune::platform
