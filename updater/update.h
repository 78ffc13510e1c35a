// The record of an offered update: made by the check, kept behind a handle by the
// bridge commands, read by the download, the proof and the installation hand-off.
// Records behind handles never change; per-call options work on a copy.
#pragma once

#include "lib/http.h"
#include "lib/rfc3339.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::updater {

// Request headers in sending order. Repeated names are allowed here: the check
// collapses them, a download's own header override keeps them.
using HeaderList = http::HeaderList;

enum class InstallMode { BasicUi, Quiet, Passive };

struct Update {
    // What the check found.
    std::string current_version;
    std::string version;  // canonical form, no leading "v"
    std::optional<rfc3339::DateTime> date;
    std::optional<std::string> body;
    std::string download_url;  // the picked entry's URL, normalised text
    std::string signature;     // the picked entry's signature text, as in the manifest
    nlohmann::json raw_json;

    // How the check reached the network; the download reuses these.
    HeaderList headers;  // the caller's headers, without the check's own Accept
    std::optional<std::string> proxy;
    std::optional<std::chrono::milliseconds> timeout;  // never set by the check itself
    std::optional<std::string> target;
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;

    // The proof.
    std::vector<std::string> pubkeys;  // Base64 of each trusted minisign public-key file
    bool require_signed_version = false;

    // The installation hand-off.
    std::filesystem::path extract_path;  // folder of the running program
    std::string product_name;            // "Kestrune"
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
    std::vector<std::string> launcher_args;  // program path first
    bool restart_after_install = true;
    std::function<void()> on_before_exit;
};

}  // namespace kestrune::updater
