// The values a build chooses (CMake cache variables): the version the program runs as, where
// releases are announced and the key that signs them. Each program links the values it was
// built with (made by kestrune_build_values(), cmake/KestruneSources.cmake), so a test build
// can have its own without compiling the configuration again.
#pragma once

#include <span>
#include <string_view>

namespace kestrune::config {

// project()'s version, or the one a build of the same sources as another release was given.
std::string_view program_version();
std::string_view update_endpoint();
// The keys a release may be signed with, each the Base64 of a whole minisign public-key
// file: one, or several while the makers move from one signing key to the next.
std::span<const std::string_view> update_pubkeys();
// Whether a manifest is taken only with a fresh signature of its own (MANIFEST.minisig with an
// expiry), so that a server cannot hide a release by serving an old manifest for ever.
bool require_signed_manifest();

}  // namespace kestrune::config
