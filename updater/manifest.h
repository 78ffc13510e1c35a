// The release manifest an update endpoint answers: read from a generic JSON value
// (kept whole by the caller as rawJson) into a validated `ReleaseManifest`, and the
// rule that picks one platform entry from it.
#pragma once

#include "lib/error.h"
#include "lib/rfc3339.h"
#include "lib/semver.h"
#include "lib/url.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::updater {

struct ReleaseManifestPlatform {
    url::Url url;
    std::string signature;  // Base64 of a minisign signature file, as written
};

using PlatformMap = std::map<std::string, ReleaseManifestPlatform>;

struct ReleaseManifest {
    semver::Version version;
    std::optional<std::string> notes;
    std::optional<rfc3339::DateTime> pub_date;
    // The platform-map form, or the single entry used for every platform.
    std::variant<PlatformMap, ReleaseManifestPlatform> source;
};

// Objects and arrays may nest this deep in a response body; deeper ones are
// refused before parsing, since copying and writing a JSON value recurses.
inline constexpr int kMaxJsonDepth = 128;

// The body as a generic JSON value. Fails with "error decoding response body" when it is
// not JSON, followed by a reason naming kMaxJsonDepth when it nests deeper.
Result<nlohmann::json> parse_json_body(std::string_view body);

// Members are visited in ascending byte order of their names, so a document with
// several faults is refused for the first one met that way.
Result<ReleaseManifest> read_manifest(const nlohmann::json& document);

// The keys a launcher tries, in order, when no override is given: "os-arch-installer" (when
// the installer kind is known), then "os-arch".
std::vector<std::string> fallback_platforms(std::string_view os, std::string_view arch,
                                            std::optional<std::string_view> installer);

// The entry to download: the single entry, the override key exactly, or the
// first of "os-arch-installer" (when the installer kind is known) and "os-arch".
Result<ReleaseManifestPlatform> pick_platform(const ReleaseManifest& manifest,
                                              const std::optional<std::string>& override_key,
                                              std::string_view os, std::string_view arch,
                                              std::optional<std::string_view> installer);

}  // namespace kestrune::updater
