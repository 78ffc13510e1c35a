// The fresh directory an update's installer is written or extracted into: a new
// directory in the system's temporary directory, named after the product and version
// with six random characters, created exclusively so that no one else's files are used.
#pragma once

#include "lib/error.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace kestrune::updater {

// Draws the random characters of the name. Tests replace it to force collisions.
class NameRandom {
public:
    virtual ~NameRandom() = default;
    // A number in [0, bound).
    virtual std::uint32_t below(std::uint32_t bound) = 0;
    // Starts over from the operating system's random source.
    virtual void reseed() = 0;
};

// Seeded from the operating system's random source.
class SystemNameRandom final : public NameRandom {
public:
    SystemNameRandom();
    std::uint32_t below(std::uint32_t bound) override;
    void reseed() override;

private:
    std::mt19937_64 engine_;
};

inline constexpr std::uint32_t kWorkDirectoryAttempts = 65'536;

// "<path>" with every backslash doubled, as paths appear in failure texts.
std::string quoted_path(const std::filesystem::path& path);

// Creates "<temp_directory>/<prefix><six of A–Z a–z 0–9>", drawing new characters while
// the name is taken. `temp_directory` must be absolute.
Result<std::filesystem::path> create_work_directory(const std::filesystem::path& temp_directory,
                                                    std::string_view prefix, NameRandom& random);

}  // namespace kestrune::updater
