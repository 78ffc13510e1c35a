// The certificate authorities the system trusts, where the system keeps them in a store of its
// own rather than in a file libcurl already knows. A CA file named by the user is trusted in
// addition to these; on Windows libcurl's TLS (Schannel) would otherwise trust that file alone.
#pragma once

#include <optional>
#include <string>

namespace kestrune::platform {

// Windows: every certificate of the "ROOT" store, as PEM text. Elsewhere: nothing, libcurl's
// own bundle file is the system's list.
std::optional<std::string> system_store_certificates();

}  // namespace kestrune::platform
