// The update check: asks the configured endpoints one after another for the
// release manifest, decides whether the release is offered, and if so builds the
// `Update` record that the download and the installation work from.
#pragma once

#include "lib/error.h"
#include "lib/http.h"
#include "lib/semver.h"
#include "updater/config.h"
#include "updater/update.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::updater {

// Sent as User-Agent with every request of the updater, the check's and the download's (updater_request).
inline constexpr std::string_view kCheckUserAgent = "quorvane/2.14.1";

// What every request of the updater (the check and the download) starts from: the caller's
// headers with `accept` added when they name no Accept, the client identification, and the
// system's proxy and trusted certificates.
http::HttpRequestOptions updater_request(const HeaderList& headers, std::string_view accept);

// The check command's per-call settings.
struct CheckOptions {
    HeaderList headers;  // later pairs replace earlier ones of the same name
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
    std::optional<std::string> target;  // platform override
};

// What the running program is, fixed when it was built and packaged, and what
// the installation hand-off needs from the caller.
struct CheckContext {
    semver::Version current_version;
    std::string os = "windows";
    std::string arch = "x86_64";
    std::optional<std::string> installer;  // "nsis", "msi", ...; none when unmarked
    std::string product_name;
    std::vector<std::string> launcher_args;
    std::function<void()> on_before_exit;
};

// No update (nullopt), an offered update, or the failure's display text.
Result<std::optional<Update>> check(const UpdaterState& state, const CheckOptions& options,
                                    const CheckContext& context);

// The endpoint's normalised text with the {{current_version}}, {{target}},
// {{arch}} and {{bundle_type}} placeholders filled in, raw or percent-encoded.
std::string fill_endpoint(const url::Url& endpoint, const semver::Version& current_version,
                          std::string_view target, std::string_view arch,
                          std::optional<std::string_view> installer);

}  // namespace kestrune::updater
