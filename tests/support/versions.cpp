/*
 * Derives a newer or older release by arithmetic on the three numbers of a parsed version; text
 * that does not parse throws std::invalid_argument.
 */
#include "tests/support/versions.h"

#include "lib/semver.h"

#include <stdexcept>

namespace kestrune::testing {
namespace {

semver::Version release_part(std::string_view version) {
    auto parsed = semver::parse(version);
    if (!parsed) throw std::invalid_argument("not a version: " + std::string(version) + ": " + parsed.error().text);
    // Only the three numbers are kept, so 1.4.2-rc.1 counts as 1.4.2 and its next release is
    // 1.5.0.
    return semver::Version{parsed->major, parsed->minor, parsed->patch, {}, {}};
}

}  // namespace

std::string next_release(std::string_view version) {
    auto next = release_part(version);
    ++next.minor;
    next.patch = 0;
    return next.text();
}

std::string previous_release(std::string_view version) {
    auto older = release_part(version);
    if (older.patch > 0) {
        --older.patch;
    } else if (older.minor > 0) {
        --older.minor;
        // Any patch is older once the minor is lower: 1.12.0 gives 1.11.9.
        older.patch = 9;
    } else if (older.major > 0) {
        --older.major;
        older.minor = older.patch = 9;
    } else {
        throw std::invalid_argument("no release is older than " + std::string(version));
    }
    return older.text();
}

}  // namespace kestrune::testing
