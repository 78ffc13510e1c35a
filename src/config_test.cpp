#include "src/config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <ranges>
#include <string_view>
#include <vector>

namespace kestrune::config {
namespace {

TEST(Config, PolicyIsTheNineDirectivesOfTheSharedFile) {
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
              "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; "
              "frame-ancestors 'none'");
    EXPECT_NE(content_security_policy().find("connect-src 'self' ipc: " + std::string(kBridgeOrigin) + ";"),
              std::string_view::npos);

    // The interface's browser tests read the same file; it must be what the host serves.
    std::ifstream file(KESTRUNE_POLICY_FILE);
    ASSERT_TRUE(file);
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    EXPECT_EQ(text, content_security_policy());
    EXPECT_EQ(compiled_config().content_security_policy, content_security_policy());
}

TEST(Config, IdentityAndMainWindow) {
    const Config config = compiled_config();
    EXPECT_EQ(config.identity.product_name, "Kestrune");
    EXPECT_EQ(config.identity.version, KESTRUNE_VERSION);  // project()'s, as CMake has it
    EXPECT_EQ(config.identity.identifier, "net.orvalmark.launcher");
    EXPECT_EQ(config.identity.package_description, "Kestrune launcher");
    EXPECT_EQ(config.identity.package_short_name, "kestrune");
    EXPECT_EQ(config.identity.package_authors, "");

    ASSERT_EQ(config.windows.size(), 1U);
    const WindowConfig& window = config.windows[0];
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "Kestrune");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.width, 1280);
    EXPECT_EQ(window.height, 800);
    EXPECT_EQ(window.min_width, 960);
    EXPECT_EQ(window.min_height, 600);
    EXPECT_EQ(window.max_width, std::nullopt);
    EXPECT_TRUE(window.center && window.create && window.resizable && window.closable && window.decorations);
    EXPECT_FALSE(window.fullscreen || window.maximized || window.transparent || window.incognito ||
                 window.zoom_hotkeys_enabled || window.use_https_scheme);
}

TEST(Config, UpdaterSectionHasExactlyItsKeys) {
    const Config config = compiled_config();
    ASSERT_EQ(config.plugins.size(), 1U);
    ASSERT_TRUE(config.plugins.contains("updater"));
    const auto section = nlohmann::json::parse(config.plugins.at("updater"));
    // One key is a text, several a list.
    std::vector<std::string> keys;
    for (const auto key : std::views::split(std::string_view(KESTRUNE_UPDATE_PUBKEYS), ',')) {
        keys.emplace_back(key.begin(), key.end());
    }
    nlohmann::json expected{{"endpoints", {KESTRUNE_UPDATE_ENDPOINT}},
                            {"pubkey", keys.size() == 1 ? nlohmann::json(keys.front()) : nlohmann::json(keys)},
                            {"windows", {{"installMode", "passive"}}}};
    // This build requires signatures to name their version (KESTRUNE_REQUIRE_SIGNED_VERSION).
    if (KESTRUNE_REQUIRE_SIGNED_VERSION) expected["requireSignedVersion"] = true;
    if (KESTRUNE_REQUIRE_SIGNED_MANIFEST) expected["requireSignedManifest"] = true;
    EXPECT_EQ(section, expected);
}

TEST(BundleMarker, RecognisesFiveKindsAndNothingElse) {
    const std::string prefix(kBundleMarkerPrefix);
    const std::vector<std::pair<std::string, std::optional<BundleType>>> cases = {
        {prefix + "DEB", BundleType::Deb},
        {prefix + "RPM", BundleType::Rpm},
        {prefix + "APP", BundleType::AppImage},
        {prefix + "MSI", BundleType::Msi},
        {prefix + "NSS", BundleType::Nsis},
        {prefix + "nss", std::nullopt},
        {prefix + "EXE", std::nullopt},
        {prefix + "NS", std::nullopt},
        {prefix + "NSSS", std::nullopt},
        {"X" + prefix.substr(1) + "NSS", std::nullopt},
        {std::string(kBundleMarkerLength, '\0'), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [marker, expected] : cases) EXPECT_EQ(bundle_type_from_marker(marker), expected) << marker;

    EXPECT_EQ(bundle_marker().size(), kBundleMarkerLength);
    EXPECT_EQ(compiled_config().bundle_type, BundleType::Nsis);
    const std::vector<std::pair<BundleType, std::string>> names = {{BundleType::Deb, "deb"},
                                                                   {BundleType::Rpm, "rpm"},
                                                                   {BundleType::AppImage, "appimage"},
                                                                   {BundleType::Msi, "msi"},
                                                                   {BundleType::Nsis, "nsis"}};
    for (const auto& [type, name] : names) EXPECT_EQ(bundle_type_name(type), name);
}

}  // namespace
}  // namespace kestrune::config
