#include "src/config.h"

#include "src/build_values.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::config {
namespace {

// Generated from src/content-security-policy.txt, the one place of the policy text.
constexpr std::string_view kPolicy =
#include "content_security_policy.inc"
    ;

// The packaging step finds this text in the executable and overwrites its last three
// letters. Read through volatile so the compiler can neither fold the comparison nor
// drop the array.
[[gnu::used]] volatile const char kBundleMarker[kBundleMarkerLength + 1] = "_KESTRUNE_BUNDLE_MARKER_NSS";

constexpr std::array<std::pair<std::string_view, BundleType>, 5> kBundleKinds{{
    {"DEB", BundleType::Deb},
    {"RPM", BundleType::Rpm},
    {"APP", BundleType::AppImage},
    {"MSI", BundleType::Msi},
    {"NSS", BundleType::Nsis},
}};

}  // namespace

std::string_view bundle_type_name(BundleType type) {
    switch (type) {
    case BundleType::Deb: return "deb";
    case BundleType::Rpm: return "rpm";
    case BundleType::AppImage: return "appimage";
    case BundleType::Msi: return "msi";
    case BundleType::Nsis: return "nsis";
    }
    return "";
}

std::optional<BundleType> bundle_type_from_marker(std::string_view marker) {
    if (marker.size() != kBundleMarkerLength || !marker.starts_with(kBundleMarkerPrefix)) return std::nullopt;
    const std::string_view kind = marker.substr(kBundleMarkerPrefix.size());
    for (const auto& [letters, type] : kBundleKinds) {
        if (kind == letters) return type;
    }
    return std::nullopt;
}

std::string bundle_marker() {
    std::string marker(kBundleMarkerLength, '\0');
    for (std::size_t i = 0; i < kBundleMarkerLength; ++i) marker[i] = kBundleMarker[i];
    return marker;
}

std::string_view content_security_policy() { return kPolicy; }

std::string updater_section() {
    // One key is written as a text, several as a list: the two forms the setting takes.
    const auto keys = update_pubkeys();
    nlohmann::json pubkey = keys.size() == 1 ? nlohmann::json(keys.front()) : nlohmann::json(std::vector<std::string>(keys.begin(), keys.end()));
    nlohmann::json section = {
        {"endpoints", nlohmann::json::array({update_endpoint()})},
        {"pubkey", std::move(pubkey)},
        {"windows", {{"installMode", "passive"}}},
    };
#if KESTRUNE_REQUIRE_SIGNED_VERSION
    // A signature must name the version it was made for: an older signed installer cannot be
    // replayed under a newer version number.
    section["requireSignedVersion"] = true;
#endif
    if (require_signed_manifest()) section["requireSignedManifest"] = true;
    return section.dump();
}

Config compiled_config() {
    WindowConfig main_window;
    main_window.title = "Kestrune";
    main_window.width = 1280;
    main_window.height = 800;
    main_window.min_width = 960;
    main_window.min_height = 600;
    main_window.center = true;

    return Config{
        .identity =
            {
                .product_name = "Kestrune",
                .version = std::string(program_version()),
                .identifier = "net.orvalmark.launcher",
                .package_name = "Kestrune",
                .package_authors = "",
                .package_description = "Kestrune launcher",
                .package_short_name = "kestrune",
            },
        .windows = {std::move(main_window)},
        .content_security_policy = std::string(kPolicy),
        .build =
            {
                .frontend_dist = "../dist",
                .dev_url = "http://127.0.0.1:1420",
                .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                 "icons/icon.ico"},
            },
        .bundle_type = bundle_type_from_marker(bundle_marker()),
        .plugins = {{"updater", updater_section()}},
    };
}

}  // namespace kestrune::config
