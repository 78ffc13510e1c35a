// The optional proof of an update manifest (a per-build choice, `requireSignedManifest`): a
// detached minisign signature at the manifest's address with ".minisig" added to its path,
// made by a trusted key over the exact bytes served, whose trusted comment names an expiry
// ("expires:" and an RFC 3339 time). Past the expiry the manifest is refused, so a server
// that keeps serving an old manifest cannot keep launchers from hearing of a newer release.
#pragma once

#include "lib/error.h"
#include "lib/url.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::updater {

// How long the release tool's manifest signature lasts unless told otherwise, and how close
// to its expiry `lint` starts to warn.
inline constexpr std::chrono::days kDefaultManifestLifetime{30};
inline constexpr std::chrono::days kManifestExpiryWarning{7};

// `manifest` with ".minisig" added to its path (a query stays where it was).
std::string manifest_signature_url(url::Url manifest);

// The text after "expires:" in the trusted comment's first TAB-separated field that begins so.
std::optional<std::string_view> signed_expiry(std::string_view trusted_comment);

struct ManifestExpiry {
    std::string text;  // as signed
    std::chrono::sys_seconds time;
};

// Proves `body` with the signature file's text (as served) against the trusted keys and reads
// the expiry; does not compare it with the time. Failures read "The update manifest's
// signature is invalid: " and the reason.
Result<ManifestExpiry> prove_manifest(std::string_view body, std::string_view signature_text,
                                      const std::vector<std::string>& pubkeys);

// The proof, then the expiry against `now`.
Result<ManifestExpiry> prove_fresh_manifest(std::string_view body, std::string_view signature_text,
                                            const std::vector<std::string>& pubkeys,
                                            std::chrono::system_clock::time_point now);

// "The update manifest is not signed: URL answered STATUS." for a signature that is not there.
std::string missing_manifest_signature(std::string_view signature_url, std::string_view answer);

}  // namespace kestrune::updater
