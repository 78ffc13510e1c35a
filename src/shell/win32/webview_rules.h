// Every decision the WebView2 backend makes, as plain functions: what a request for the local
// origin is answered with, which page message is admitted to the bridge, and how answers and
// channel batches are written for PostWebMessageAsJson. The COM glue around them only moves
// bytes (win32_backend.cpp); these are tested on their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "src/assets/asset_table.h"
#include "src/shell/channels.h"
#include "src/shell/facility.h"
#include "src/shell/origin.h"

namespace kestrune::shell::win32 {

// The plain HTTP form of the local origin: the window's `useHttpsScheme` is false.
inline constexpr LocalOrigin kLocalOrigin{"http", "kestrune.localhost"};
// What AddWebResourceRequestedFilter is given: every request for the local origin (a wildcard
// after its root).
std::wstring local_origin_filter();

struct WebResponse {
    int status = 200;
    std::string reason;   // "OK", "Not Found"
    std::string headers;  // "Name: value" lines joined by CRLF, as CreateWebResourceResponse takes them
    std::string body;
};

// The answer to a request the web view hands over: the asset under the configured policy and
// its script-hash sources for an address of the local origin, "Not Found" for anything else.
WebResponse respond_to_request(const assets::AssetTable& table, std::string_view policy, std::string_view uri);

// A page message the bridge may see: from a document of the local origin, at most the bridge's
// size, JSON with a call id. The text goes to Bridge::handle_message unchanged.
struct AdmittedCall {
    std::uint64_t id;
};
Result<AdmittedCall> admit_message(std::string_view source_uri, std::string_view message);

// {"id":N,"result":<value>} or {"id":N,"error":"text"}.
std::string answer_json(std::uint64_t id, const Result<CommandResult>& outcome);

// {"batch":[[channel,sequence,message],…]}.
std::string batch_json(const std::vector<ChannelDelivery>& batch);

}  // namespace kestrune::shell::win32
