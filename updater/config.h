// The updater's settings section (plugins.updater), read once at start-up into
// `Config` and kept with the optional platform override in `UpdaterState`.
#pragma once

#include "lib/error.h"
#include "lib/url.h"
#include "updater/update.h"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::updater {

struct WindowsConfig {
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
};

struct Config {
    std::vector<url::Url> endpoints;
    // Base64 of each trusted minisign public-key file: the `pubkey` setting holds one such
    // text or a list of them (several while the signing key is being replaced).
    std::vector<std::string> pubkeys;
    std::optional<WindowsConfig> windows;
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    bool require_signed_version = false;
    bool allow_downgrades = false;
    // The manifest must come with a fresh signature by a trusted key (updater/manifest_signature.h).
    bool require_signed_manifest = false;
};

struct UpdaterState {
    Config config;
    std::optional<std::string> target;  // platform override; this program keeps none
};

// Reads the section. Keys of more than one word are accepted in camelCase and
// kebab-case; unknown keys are ignored. The error is the bare reason, such as
// "missing field `pubkey`".
Result<Config> read_config(const nlohmann::json& section);

// The start-up failure text for a section that does not read: names the section
// and gives the reason.
std::string config_failure_text(const Error& reason);

}  // namespace kestrune::updater
