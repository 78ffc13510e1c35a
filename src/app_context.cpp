/*
 * Gathers the compiled-in configuration, permission manifests and asset table into one context,
 * and stops with an error when the version does not parse or the main window's grant cannot be
 * made.
 */
#include "src/app_context.h"

#include <utility>

namespace kestrune {

Result<AppContext> build_app_context(std::optional<platform::WindowIcon> icon) {
    config::Config config = config::compiled_config();
    auto version = KESTRUNE_TRY(semver::parse(config.identity.version));

    PackageIdentity package{config.identity.package_name, std::move(version), config.identity.package_authors,
                            config.identity.package_description, config.identity.package_short_name};

    std::vector<permissions::PermissionManifest> manifests = permissions::builtin_manifests();
    auto allowed = KESTRUNE_TRY(permissions::main_window_grant(manifests));

    const assets::AssetTable& table = assets::embedded_asset_table();
    // The asset member is a reference and the policy sources a view into the same table, so that
    // table must outlive the context.
    return AppContext{
        .config = std::move(config),
        .assets = table,
        .policy_sources = table.global_sources(),
        .default_window_icon = std::move(icon),
        .package = std::move(package),
        .manifests = std::move(manifests),
        .allowed_commands = std::move(allowed),
    };
}

}  // namespace kestrune
