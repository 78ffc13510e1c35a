// The download command's output file. The bytes are written while they arrive, into a
// temporary file beside the output, which takes the output's name only once they are proven:
// the name never holds unproven bytes, and a failed download leaves nothing behind.
#pragma once

#include "lib/error.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

namespace kestrune::release {

class ProvenOutput {
public:
    // Creates the temporary file in the output's folder; fails with "cannot write `PATH`: …".
    static Result<ProvenOutput> create(const std::string& path);
    ProvenOutput(ProvenOutput&& other) noexcept;
    ProvenOutput& operator=(ProvenOutput&&) = delete;
    // Removes the temporary file unless it was kept.
    ~ProvenOutput();

    Result<void> write(std::span<const std::uint8_t> range);
    // Only for proven bytes: closes the file and renames it over the output.
    Result<void> keep();

private:
    ProvenOutput(std::string path, std::filesystem::path temporary);
    Result<void> cannot_write() const;

    std::string path_;  // as given, for the messages
    std::filesystem::path temporary_;
    std::ofstream file_;
};

}  // namespace kestrune::release
