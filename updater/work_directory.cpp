/*
 * Makes a uniquely named directory by drawing six characters, trying to create that name and
 * drawing again while it is taken. The caller supplies the random source, which is advanced by
 * each draw and reseeded during a long run of collisions.
 */
#include "updater/work_directory.h"

#include "platform/files.h"
#include "platform/utf8.h"

namespace kestrune::updater {

namespace {

// The order fixes what an index means: 0 is 'A', 26 is 'a' and 61 is '9'.
constexpr std::string_view kNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLength = 6;
// Reseeding after a few collisions breaks a run of names that someone predicted.
constexpr std::uint32_t kReseedBeforeAttempt = 4;

std::uint64_t system_seed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) | device();
}

}  // namespace

SystemNameRandom::SystemNameRandom() : engine_(system_seed()) {}

std::uint32_t SystemNameRandom::below(std::uint32_t bound) {
    // The distribution includes both ends, hence `bound - 1`; `bound` must be at least 1.
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(engine_);
}

void SystemNameRandom::reseed() {
    engine_.seed(system_seed());
}

std::string quoted_path(const std::filesystem::path& path) {
    std::string result = "\"";
    for (const char c : platform::path_to_utf8(path)) {
        if (c == '\\') {
            result += "\\\\";
        } else {
            result.push_back(c);
        }
    }
    result.push_back('"');
    return result;
}

Result<std::filesystem::path> create_work_directory(const std::filesystem::path& temp_directory,
                                                    std::string_view prefix, NameRandom& random) {
    for (std::uint32_t attempt = 1; attempt <= kWorkDirectoryAttempts; ++attempt) {
        // Attempts count from 1, so this runs once per call, after three taken names.
        if (attempt == kReseedBeforeAttempt) {
            random.reseed();
        }
        std::string name(prefix);
        for (std::size_t i = 0; i < kRandomLength; ++i) {
            name.push_back(kNameCharacters[random.below(static_cast<std::uint32_t>(kNameCharacters.size()))]);
        }
        auto path = temp_directory / name;
        // Creating is itself the test for a free name, so nothing can take it between a check and
        // the creation. False means taken; an error ends the search at once.
        auto created = platform::create_new_directory(path);
        if (!created) {
            return fail(created.error().text + " at path " + quoted_path(path));
        }
        if (*created) {
            return path;
        }
    }
    return fail("too many temporary files exist at path " + quoted_path(temp_directory));
}

}  // namespace kestrune::updater
