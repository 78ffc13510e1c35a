// Every setting of the launcher, fixed at build time: identity, the main window, the
// content security policy, the updater's settings section and the bundle type that the
// packaging step stamps into the executable. Nothing here is read or written at run time.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::config {

// The origin through which the shell's bridge carries requests as HTTP; the policy's
// connect-src names it.
inline constexpr std::string_view kBridgeOrigin = "http://ipc.localhost";

// Markers the packaging step may write over the compiled-in one: a fixed prefix and
// three letters naming the installer kind. Same length as the compiled-in marker.
inline constexpr std::string_view kBundleMarkerPrefix = "_KESTRUNE_BUNDLE_MARKER_";
inline constexpr std::size_t kBundleMarkerLength = 27;

enum class BundleType { Deb, Rpm, AppImage, Msi, Nsis };

// "deb", "rpm", "appimage", "msi", "nsis".
std::string_view bundle_type_name(BundleType type);
// The bundle type a marker text stands for; nothing for any text that is not one of the five.
std::optional<BundleType> bundle_type_from_marker(std::string_view marker);
// The marker as this executable carries it (possibly overwritten after the build).
std::string bundle_marker();

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string package_authors;
    std::string package_description;
    std::string package_short_name;
};

// A window record; members left at their initialisers keep the shell's default.
struct WindowConfig {
    std::string label = "main";
    std::string title;
    std::string url = "index.html";
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool center = false;
    bool create = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool shadow = true;
    bool drag_drop_enabled = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool visible_on_all_workspaces = false;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool use_https_scheme = false;
    std::optional<std::string> theme;
    std::optional<std::string> user_agent;
    std::optional<std::string> background_color;
    std::optional<bool> devtools;
};

// Settings that act when the program is built, kept for completeness of the record.
struct BuildSettings {
    std::string frontend_dist;
    std::string dev_url;
    std::vector<std::string> bundle_icons;
};

struct Config {
    Identity identity;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    BuildSettings build;
    std::optional<BundleType> bundle_type;
    // Facility name -> its settings section as JSON text (parsed by the facility itself).
    std::map<std::string, std::string, std::less<>> plugins;
};

// The nine-directive policy, exactly as the interface's browser tests read it.
std::string_view content_security_policy();
// The updater facility's section: endpoints, pubkey and the Windows install mode.
std::string updater_section();
Config compiled_config();

}  // namespace kestrune::config
