// Files as the release tool reads them, and the launcher's proof of a file on disk: the
// same proof a downloading launcher makes, streaming the file through the digest.
#pragma once

#include "lib/error.h"
#include "updater/verify.h"

#include <string>

namespace kestrune::release {

// The whole file; fails with "cannot read `PATH`: <reason>".
Result<std::string> read_file(const std::string& path);

Result<void> prove_file(const std::string& path, const updater::ProofInput& input);

}  // namespace kestrune::release
