#include "src/config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <ranges>
#include <string_view>
#include <vector>

#include "lib/semver.h"
#include "lib/url.h"
#include "src/assets/asset_table.h"
#include "src/assets/serve.h"
#include "src/permissions.h"
#include "updater/config.h"

namespace kestrune::config {
namespace {

// The configuration is checked by what the program does with it; the values a person sees (the
// window's title, size and limits, the policy's effect) are checked end to end on both backends
// (tests/e2e/shell_e2e.py, tests/windows/webview/webview_test.py, ui/browser/).

TEST(Config, PolicyIsTheSharedFileAndAdmitsTheBridge) {
    // The interface's browser tests read the same file; it must be what the host serves.
    std::ifstream file(KESTRUNE_POLICY_FILE);
    ASSERT_TRUE(file);
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    EXPECT_EQ(text, content_security_policy());
    EXPECT_EQ(compiled_config().content_security_policy, content_security_policy());

    // The bridge's HTTP transport goes to its own origin, which the page may only reach when
    // connect-src names it.
    EXPECT_NE(content_security_policy().find("connect-src 'self' ipc: " + std::string(kBridgeOrigin) + ";"),
              std::string_view::npos);
}

TEST(Config, MainWindowOpensTheInterfacePageUnderItsGrant) {
    const Config config = compiled_config();
    ASSERT_EQ(config.windows.size(), 1U);
    const WindowConfig& window = config.windows[0];
    EXPECT_TRUE(window.create && window.visible);  // opened, and shown, at start

    // Its address is a document of the embedded interface itself, not the fallback for an unknown
    // path, and is served under the policy.
    const auto page = assets::serve(assets::embedded_asset_table(), config.content_security_policy, window.url);
    ASSERT_TRUE(page) << page.error().text;
    EXPECT_EQ(page->name, "/" + window.url);
    EXPECT_TRUE(page->content_security_policy);

    // The page's commands are granted to the window by its label.
    const auto grant = permissions::main_window_grant(permissions::builtin_manifests());
    ASSERT_TRUE(grant) << grant.error().text;
    EXPECT_TRUE(permissions::check_command(*grant, "plugin:updater|download_and_install", window.label,
                                           permissions::OriginKind::Local));

    // It opens at a size its own limits allow.
    EXPECT_LE(window.min_width.value_or(0), window.width);
    EXPECT_LE(window.min_height.value_or(0), window.height);
    EXPECT_GE(window.max_width.value_or(window.width), window.width);
    EXPECT_GE(window.max_height.value_or(window.height), window.height);
}

TEST(Config, IdentityIsTheBuildsVersionAndAFolderName) {
    const Identity identity = compiled_config().identity;
    EXPECT_EQ(identity.version, KESTRUNE_VERSION);  // project()'s, as CMake has it
    EXPECT_TRUE(semver::parse(identity.version)) << identity.version;
    // The identifier names the web view's own folder in the user's local application data
    // (WebView2 backend): one folder name, not a path.
    EXPECT_FALSE(identity.identifier.empty());
    EXPECT_EQ(identity.identifier.find_first_of("/\\:"), std::string::npos) << identity.identifier;
}

TEST(Config, UpdaterReadsTheBuildsEndpointAndKeys) {
    const Config config = compiled_config();
    ASSERT_TRUE(config.plugins.contains("updater"));
    const auto section = nlohmann::json::parse(config.plugins.at("updater"), nullptr, false);
    const auto read = updater::read_config(section);
    ASSERT_TRUE(read) << updater::config_failure_text(read.error());

    ASSERT_EQ(read->endpoints.size(), 1U);
    const auto endpoint = url::parse(KESTRUNE_UPDATE_ENDPOINT);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(read->endpoints[0].text(), endpoint->text());
    std::vector<std::string> keys;  // CMake joins the build's keys with commas, which Base64 never holds
    for (const auto key : std::views::split(std::string_view(KESTRUNE_UPDATE_PUBKEYS), ',')) {
        keys.emplace_back(key.begin(), key.end());
    }
    EXPECT_EQ(read->pubkeys, keys);

    // The makers' installer is handed the update with /P (the installer's switch contract).
    ASSERT_TRUE(read->windows);
    EXPECT_EQ(read->windows->install_mode, updater::InstallMode::Passive);
    EXPECT_TRUE(read->windows->installer_args.empty());
    EXPECT_EQ(read->require_signed_version, static_cast<bool>(KESTRUNE_REQUIRE_SIGNED_VERSION));
    EXPECT_EQ(read->require_signed_manifest, static_cast<bool>(KESTRUNE_REQUIRE_SIGNED_MANIFEST));
    // Nothing loosens the transport's checks or the version order.
    EXPECT_FALSE(read->dangerous_insecure_transport_protocol);
    EXPECT_FALSE(read->dangerous_accept_invalid_certs);
    EXPECT_FALSE(read->dangerous_accept_invalid_hostnames);
    EXPECT_FALSE(read->allow_downgrades);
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
