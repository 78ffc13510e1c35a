// Semantic Versioning 2.0.0: parse with the reader's exact fault texts, write back
// in canonical form, and order versions by precedence with a build-metadata
// tiebreak, which is how the updater decides whether a release is newer.
#pragma once

#include "lib/error.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // dot-separated pre-release identifiers
    std::vector<std::string> build;  // dot-separated build metadata

    std::string text() const;

    // Full equality: build metadata counts.
    friend bool operator==(const Version&, const Version&) = default;
};

// Texts such as "unexpected end of input while parsing minor version number".
Result<Version> parse(std::string_view text);

// SemVer precedence: build metadata is ignored.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Precedence, then build metadata (none lowest, identifiers left to right as for
// pre-release), then the text of numerically equal identifiers: a total order
// that agrees with operator==.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace kestrune::semver
