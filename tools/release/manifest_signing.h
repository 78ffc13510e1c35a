// Signing a release manifest for launchers built to require one: `sign-manifest` writes
// MANIFEST.minisig, a prehashed minisign signature whose trusted comment names the time it
// expires, after proving it as a launcher would. `lint` reads the same signature back and
// shows the expiry (manifest_expiry_note).
#pragma once

#include "lib/error.h"

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

namespace kestrune::release {

int run_sign_manifest(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// What lint says about a manifest's signature: "`SIGFILE`: signed by a trusted key, expires
// TIME (in N days)", preceded by a warning line when the expiry is near; the launcher's
// message when the signature does not hold or has expired.
Result<std::string> manifest_expiry_note(const std::string& body, const std::string& signature_file,
                                         const std::vector<std::string>& pubkeys,
                                         std::chrono::system_clock::time_point now);

}  // namespace kestrune::release
