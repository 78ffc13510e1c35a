#include "platform/system_proxy.h"

namespace kestrune::platform {

// libcurl reads http_proxy, https_proxy, all_proxy and no_proxy itself; there is no other
// system-wide setting to honour.
std::optional<std::string> system_proxy(std::string_view) { return std::nullopt; }

}  // namespace kestrune::platform
