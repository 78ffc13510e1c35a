// The download command's output file. The bytes are written while they arrive, into a
// temporary file beside the output, which takes the output's name only once they are proven:
// the name never holds unproven bytes, and a failed or interrupted download leaves nothing
// behind.
#pragma once

#include "lib/error.h"
#include "platform/part_file.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrune::release {

class ProvenOutput {
public:
    // Creates the temporary file in the output's folder; fails with "cannot write `PATH`: …".
    static Result<ProvenOutput> create(const std::string& path);

    Result<void> write(std::span<const std::uint8_t> range);
    // The download starts over: the bytes written so far go, with their temporary file.
    Result<void> restart();
    // Only for proven bytes: closes the file and renames it over the output. Dropped before
    // this, the temporary file is removed.
    Result<void> keep();

private:
    ProvenOutput(std::string path, platform::PartFile file);
    Result<void> cannot_write(const Error& error) const;

    std::string path_;  // as given, for the messages
    std::optional<platform::PartFile> file_;  // empty only while restart() replaces it
};

}  // namespace kestrune::release
