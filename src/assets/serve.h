// What the local origin answers for a path: the asset, its content type and, for a
// document, the Content-Security-Policy header. Pure and backend-independent, so every
// web-view backend serves the interface by the same rules.
#pragma once

#include "lib/error.h"
#include "src/assets/asset_table.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::assets {

struct ServedAsset {
    std::string name;  // the key served, e.g. "/index.html"
    std::string bytes;
    std::string content_type;
    std::optional<std::string> content_security_policy;
};

// `path` is the request's path as the web view hands it over (still percent-encoded).
// Any byte string is accepted; a path that names no file gets the index document.
Result<ServedAsset> serve(const AssetTable& table, std::string_view policy, std::string_view path);

// Percent-decodes `text`; escapes that are not two hex digits stay as they are, and
// bytes that do not form valid UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

// `policy` with each source appended to the directive of its kind.
std::string policy_with_sources(std::string_view policy, std::span<const ScriptHashSource> global,
                                std::span<const ScriptHashSource> document);

}  // namespace kestrune::assets
