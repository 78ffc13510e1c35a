// The application context: everything compiled into the launcher (configuration, the
// embedded interface, the permission tables, the package identity) plus the default
// window icon the shell supplies. Built once at start-up and read-only afterwards.
#pragma once

#include "lib/error.h"
#include "lib/semver.h"
#include "platform/window_icon.h"
#include "src/assets/asset_table.h"
#include "src/config.h"
#include "src/permissions.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrune {

struct PackageIdentity {
    std::string name;
    semver::Version version;
    std::string authors;
    std::string description;
    std::string short_name;
};

struct AppContext {
    config::Config config;
    const assets::AssetTable& assets;
    // Added to the policy of every served document.
    std::span<const assets::ScriptHashSource> policy_sources;
    std::optional<platform::WindowIcon> default_window_icon;
    PackageIdentity package;
    std::vector<permissions::PermissionManifest> manifests;
    permissions::AllowedCommandTable allowed_commands;
};

// Assembles the context around the embedded asset table.
Result<AppContext> build_app_context(std::optional<platform::WindowIcon> icon);

}  // namespace kestrune
