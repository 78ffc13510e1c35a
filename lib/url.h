// Absolute URLs after the WHATWG URL Standard: the endpoint and installer
// addresses are parsed here and written back in normalised form, which endpoint
// templating relies on ("{" becomes "%7B" in a path but stays in a query).
#pragma once

#include "lib/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::url {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised: domain, dotted IPv4 or [IPv6]
    std::optional<std::uint16_t> port;  // never the scheme's default port
    bool opaque_path = false;           // e.g. "mailto:x": path holds one piece
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    std::string path_text() const;
    // The normalised text ("href").
    std::string text() const;
};

// Fails with the reader's texts: "relative URL without a base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "invalid international domain name".
Result<Url> parse(std::string_view input);

}  // namespace kestrune::url
