// The proxy the user configured for the whole system, for one URL. On Windows that is the
// Internet Options as WinHTTP reads them (a fixed proxy or one per scheme, the bypass list, and
// automatic configuration where it names a fixed proxy): corporate users behind a proxy are the
// first an updater that ignores it would strand. Elsewhere there is none: libcurl reads the
// proxy variables of the environment itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::platform {

// A proxy URL for CURLOPT_PROXY ("http://proxy.example:8080"); nothing when the URL goes direct.
std::optional<std::string> system_proxy(std::string_view url);

// The system-independent rules, tested on every system:

// The entry of a proxy list for a scheme. The list is WinHTTP's: entries separated by ';' or
// blanks, each "host:port" (every scheme), "scheme=host:port" or "scheme=scheme://host:port".
// The result carries a scheme ("http://" when the entry has none).
std::optional<std::string> proxy_for_scheme(std::string_view list, std::string_view scheme);

// Whether a host goes direct by a bypass list: entries separated by ';' or blanks, compared
// without regard to case, '*' matching any run of characters, "<local>" matching every host
// without a dot.
bool bypasses_proxy(std::string_view bypass_list, std::string_view host);

}  // namespace kestrune::platform
