// How the release tool gets at a signing key: the password from the terminal without echo,
// or for unattended use from a file or a named environment variable (never from the command
// line, never printed); the secret key file read and opened with it; a new key pair written
// without overwriting or half-writing anything; and the time a signature states.
#pragma once

#include "lib/error.h"
#include "tools/release/options.h"
#include "tools/signing/secret_key.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::release {

// The options every command that reads or makes a secret key takes.
inline constexpr const char* kPasswordFileOption = "password-file";
inline constexpr const char* kPasswordEnvOption = "password-env";

// Fails when both password options are given (a command-line mistake).
Result<void> check_password_options(const Options& options);

// The password of the key at `key_path`: from --password-file (its first line), from the
// variable named by --password-env, or typed on the terminal.
Result<std::string> read_password(const Options& options, const std::string& key_path);

// A new key's password, typed twice on the terminal (or taken once from a file or variable);
// an empty one is refused.
Result<std::string> new_password(const Options& options);

// Reads and opens the secret key file, asking for its password only if it is encrypted.
// Warns on `err` when other users of the machine can read the file.
Result<signing::SecretKey> load_secret_key(const std::string& path, const Options& options, std::ostream& err);

// Writes the two files of a new pair, each complete or not at all, and both or neither. Without
// `replace`, a name that is taken is refused before anything is written; with it, a failure
// leaves the pair that was there. The secret key file is readable by its owner only.
Result<void> write_key_pair(const std::string& secret_path, const std::string& secret_text,
                            const std::string& public_path, const std::string& public_text, bool replace);

// Seconds since 1970 that signatures and manifests state: SOURCE_DATE_EPOCH when it is set
// (reproducible output, the convention of reproducible builds), otherwise now.
Result<std::int64_t> signing_time();

// The public keys launchers prove with: the --pubkey options given, or this build's own.
Result<std::vector<std::string>> launchers_pubkeys(const Options& options);

}  // namespace kestrune::release
