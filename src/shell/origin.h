// The interface's own origin. The web view loads the interface from a private scheme served
// from the asset table; only documents on exactly that origin may talk to the host, and the
// view never navigates anywhere else.
#pragma once

#include <string>
#include <string_view>

#include "src/permissions.h"

namespace kestrune::shell {

inline constexpr std::string_view kLocalScheme = "kestrune";
inline constexpr std::string_view kLocalHost = "localhost";

// "kestrune://localhost/" + the window's url ("index.html").
std::string local_url(std::string_view window_url);

// Local only for a URI on the interface's own origin (scheme and host compared exactly,
// no user info or port); everything else, data:, file:, about: included, is remote.
permissions::OriginKind origin_of(std::string_view uri);

}  // namespace kestrune::shell
