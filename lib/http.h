// HTTP GET over libcurl for the updater: the check's manifest request and the
// installer download. The body is handed over piece by piece as it arrives, so a
// caller can report progress and nothing forces the whole body into memory here.
#pragma once

#include "lib/error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::http {

// Request or response headers in wire order; a name may repeat.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestOptions {
    HeaderList headers;      // sent in this order, repeats included
    std::string user_agent;  // empty: no User-Agent line
    // The whole request: connection, redirects, heads and body. The per-build bounds of
    // lib/transfer_limits.h (connection set-up, stalls) hold whether or not one is given.
    std::optional<std::chrono::milliseconds> timeout;
    // An explicit proxy URL. Without one the environment decides: ALL_PROXY,
    // HTTP_PROXY, HTTPS_PROXY and NO_PROXY, upper or lower case.
    std::optional<std::string> proxy;
    // Asked, for each address the request goes to, when neither an explicit proxy nor the
    // environment names one: the system's own proxy setting (platform/system_proxy.h).
    std::function<std::optional<std::string>(std::string_view url)> system_proxy;
    // Asked when SSL_CERT_FILE names a CA file: the system's trusted certificates as PEM, where
    // the system keeps them outside libcurl's bundle file (platform/system_certificates.h).
    // The file is trusted in addition to them; without an answer, libcurl's bundle file counts.
    std::function<std::optional<std::string>()> system_certificates;
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
    // One more than this fails the request. A hop from https may only lead to https, and
    // Authorization, Cookie and Proxy-Authorization are sent to the first origin only.
    int max_redirects = 10;
};

struct HttpResponseHead {
    long status = 0;
    HeaderList headers;  // of the final response, after redirects
    std::string url;     // the final URL
    // Parsed strictly from Content-Length (digits only, repeats must agree);
    // empty when the response announces no length.
    std::optional<std::uint64_t> content_length;
};

// Return false to stop the transfer early; http_get then succeeds with the head.
using HeadHandler = std::function<bool(const HttpResponseHead&)>;
using PieceHandler = std::function<bool(std::string_view piece)>;

// True for an RFC 9110 token, the only valid header name.
bool valid_header_name(std::string_view name);
// Any bytes except control characters below 0x20 other than tab, and 0x7F.
bool valid_header_value(std::string_view value);
// Both checks, failing with "invalid HTTP header name" or "failed to parse header value".
Result<void> check_header(std::string_view name, std::string_view value);
// Header names compare case-insensitively (ASCII).
bool same_header_name(std::string_view a, std::string_view b);

// Checks what can be checked before any connection (header syntax, the proxy's
// URL and scheme). http_get runs the same checks; callers that must tell a
// set-up fault from a network fault call this first.
Result<void> check_options(const HttpRequestOptions& options);

// Why a request failed, for a caller that may ask again: a lost connection (it could not be
// made, or it ended or failed before the answer was whole) may go better the next time; a
// stall, the time limit, a refused redirect, a fault in the head or in the options would not.
enum class FailureCause { ConnectionLost, Other };

// A failed request: an Error (the text the user sees) that also names its cause. An Error
// becomes one of cause Other, and it passes on as a plain Error where the cause is not asked.
struct HttpFailure : Error {
    HttpFailure(Error error, FailureCause cause = FailureCause::Other) : Error(std::move(error)), cause(cause) {}

    FailureCause cause;
};

using HttpResult = std::expected<HttpResponseHead, HttpFailure>;

// GET `url`. on_head runs once with the final response's head, before its first
// body piece (or at the end for an empty body); on_piece runs for every piece
// libcurl delivers. Failures read "error sending request for url (URL): detail"
// before a response arrived, "error following redirect for url (URL)" past the
// redirect limit or for a refused hop, and "error reading response body from url
// (URL): detail" when the connection fails or stalls mid-body. TLS 1.2 is the least
// version spoken, whatever the system's policy allows.
HttpResult http_get(const std::string& url, const HttpRequestOptions& options, const HeadHandler& on_head,
                    const PieceHandler& on_piece);

// The first value of a header, names compared case-insensitively.
std::optional<std::string> header_value(const HeaderList& headers, std::string_view name);

}  // namespace kestrune::http
