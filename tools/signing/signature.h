// Minisign signatures as the release tool makes them: prehashed (the BLAKE2b-512 digest of
// the file is signed, as minisign does by default) with a trusted comment that names the
// version, so that a launcher can refuse the file announced under any other version.
#pragma once

#include "lib/error.h"
#include "tools/signing/secret_key.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::signing {

// A signature file's name: its file's with this added, as minisign names it.
inline constexpr std::string_view kSignatureSuffix = ".minisig";

using Digest = std::array<std::uint8_t, 64>;  // BLAKE2b-512

// minisign's own trusted comment ("timestamp:T<TAB>file:NAME<TAB>hashed") followed by
// "<TAB>version:V". Fails for a file name or version that would break the comment's fields
// or lines (a TAB, CR or LF in it).
Result<std::string> trusted_comment(std::int64_t timestamp, std::string_view file_name, std::string_view version);

Digest digest_of(std::span<const std::uint8_t> bytes);
// The digest of a file read in pieces; fails with "cannot read `PATH`: <reason>".
Result<Digest> digest_of_file(const std::string& path);

// The .minisig text of a prehashed signature over `digest`: the untrusted comment, the
// signature, the trusted comment and the global signature (over the signature and the
// trusted comment), each on its own line. The trusted comment must hold no line break.
std::string signature_file(const SecretKey& key, const Digest& digest, std::string_view trusted_comment);

// The .minisig text for the file at `path` (UTF-8) signed for `version` at `timestamp`: the
// trusted comment of trusted_comment(), naming the file by the last part of its path.
Result<std::string> sign_file(const SecretKey& key, const std::string& path, std::string_view version,
                              std::int64_t timestamp);

}  // namespace kestrune::signing
