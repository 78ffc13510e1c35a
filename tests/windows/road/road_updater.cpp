// The launcher's update, without its window, for the road test: the calls of the updater
// facility's download_and_install (check, download with progress, proof, hand-off) with the
// launcher's own updater settings. It is packaged as the kestrune.exe of the installation being
// updated, so the installer really waits for it to end. Its command line is the launcher's
// command line; what the test varies comes from the environment:
//   KESTRUNE_ROAD_ENDPOINT  the release manifest's address (replaces the compiled-in endpoints)
//   KESTRUNE_ROAD_PUBKEY    Base64 of the minisign public key file (replaces the compiled-in key)
//   KESTRUNE_ROAD_VERSION   the version it runs as
// Standard output: one line per progress message, then "handing off" before the installer
// starts. Exit status: 0 handed off (the hand-off ends the process), 1 the update failed (its
// message on standard error), 3 no update offered, 2 a variable is missing.
#include "platform/library_search.h"
#include "platform/program.h"
#include "platform/standard_streams.h"
#include "src/config.h"
#include "updater/check.h"
#include "updater/config.h"
#include "updater/download.h"
#include "updater/install.h"
#include "updater/verify.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using namespace kestrune;

int failed(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

Result<std::optional<updater::Update>> check(const std::string& endpoint, const std::string& pubkey,
                                              const std::string& version) {
    auto section = nlohmann::json::parse(config::updater_section());
    section["endpoints"] = nlohmann::json::array({endpoint});
    section["pubkey"] = pubkey;
    auto settings = updater::read_config(section);
    if (!settings) return fail(updater::config_failure_text(settings.error()));

    const config::Config compiled = config::compiled_config();
    updater::CheckContext context;
    context.current_version = KESTRUNE_TRY(semver::parse(version));
    if (compiled.bundle_type) context.installer = std::string(config::bundle_type_name(*compiled.bundle_type));
    context.product_name = compiled.identity.product_name;
    context.launcher_args = platform::launcher_arguments();
    context.on_before_exit = [] {
        std::printf("handing off\n");
        std::fflush(stdout);
    };
    return updater::check(updater::UpdaterState{std::move(*settings), std::nullopt}, {}, context);
}

}  // namespace

int main(int argc, char** argv) {
    platform::restrict_library_search();
    platform::set_launcher_arguments(argc, argv);
    platform::use_binary_standard_streams();
    // ASCII values (an address, Base64, a version): the narrow environment holds them unchanged.
    const char* endpoint = std::getenv("KESTRUNE_ROAD_ENDPOINT");
    const char* pubkey = std::getenv("KESTRUNE_ROAD_PUBKEY");
    const char* version = std::getenv("KESTRUNE_ROAD_VERSION");
    if (!endpoint || !pubkey || !version) {
        std::fprintf(stderr, "KESTRUNE_ROAD_ENDPOINT, KESTRUNE_ROAD_PUBKEY and KESTRUNE_ROAD_VERSION are required\n");
        return 2;
    }

    auto found = check(endpoint, pubkey, version);
    if (!found) return failed(found.error().text);
    if (!*found) return 3;
    const updater::Update& update = **found;

    auto bytes = updater::download(update, [](const updater::DownloadProgress& message) {
        std::printf("%s\n", updater::progress_json(message).c_str());
    });
    std::fflush(stdout);
    if (!bytes) return failed(bytes.error().text);
    // As the facility's install command does: prove the bytes again right before they run.
    const std::span<const std::uint8_t> payload(bytes->data(), bytes->size());
    if (auto proof = updater::verify(payload, update); !proof) return failed(proof.error().text);
    // Returns only with a failure: a started installer ends this process with code 0.
    return failed(updater::install(update, payload).error().text);
}
