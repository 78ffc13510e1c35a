/*
 * Joins 64 random bits to the final file name and touches nothing on disk.
 */
#include "tools/release/temporary_name.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace kestrune::release {

std::filesystem::path temporary_beside(const std::filesystem::path& final_path) {
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) ^ random();
    // Sixteen digits and the terminating null; zero padding keeps small tags at the same length.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tag));
    std::filesystem::path name = ".";
    name += final_path.filename();
    name += std::string(".") + hex + ".part";
    return final_path.parent_path() / name;
}

}  // namespace kestrune::release
