// The page's half of the bridge (bridge.js), embedded at build time.
#pragma once

#include <string_view>

namespace kestrune::shell {

std::string_view bridge_script();

}  // namespace kestrune::shell
