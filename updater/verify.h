// The proof of a downloaded installer: a minisign signature (Ed25519, over the bytes or
// over their BLAKE2b-512 digest) checked against the trusted key it names by its key id
// (a build trusts one key, or several while it moves from one to the next), then bound to
// the version that the update endpoint announced.
#pragma once

#include "lib/error.h"
#include "updater/update.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

namespace kestrune::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the data
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The Base64 of a minisign public-key file, as the `pubkey` setting holds it.
Result<PublicKey> read_public_key(std::string_view base64_text);

// The Base64 of a minisign signature file, as a release manifest carries it.
Result<Signature> read_signature(std::string_view base64_text);

// The decoded signature file itself (the form that minisign writes).
Result<Signature> read_signature_text(std::string_view text);

// The text after `name` (e.g. "version:") in a trusted comment's first TAB-separated field
// that begins with it; nothing when no field does.
std::optional<std::string_view> trusted_comment_field(std::string_view trusted_comment, std::string_view name);
// The version that a trusted comment names (its "version:" field).
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

struct ProofInput {
    // Base64 of each trusted public-key file; the signature's key id picks one.
    std::vector<std::string_view> pubkeys;
    std::string_view signature;  // Base64 of the signature file
    std::string_view version;    // the version the endpoint announced
    bool require_signed_version = false;
};

// The keys, signature and version of an offered update; its views point into `update`.
ProofInput proof_input(const Update& update);

// The proof of bytes that arrive piece by piece. For a prehashed signature (minisign's
// default) each piece goes into the BLAKE2b-512 digest as it comes, so the end costs one
// Ed25519 check and the bytes need not be held; the legacy form signs the bytes
// themselves, so its end needs them whole. A fault in the key or the signature text is
// reported by finish(), in the same order as for bytes proved at once. The texts that the
// input views must outlive the proof.
class StreamingProof {
public:
    explicit StreamingProof(const ProofInput& input);

    // True when finish() needs every byte again (a legacy signature).
    bool needs_whole_bytes() const;
    bool hashing() const;  // a prehashed signature: pieces go into the digest
    void add(std::span<const std::uint8_t> piece);
    // `whole` is every byte added, in order; only a legacy signature reads it.
    Result<void> finish(std::span<const std::uint8_t> whole = {});
    // Every check of finish() but the version binding; yields the trusted comment, which
    // the global signature vouches for, for a caller that reads other fields of it.
    Result<std::string> finish_unbound(std::span<const std::uint8_t> whole = {});

private:
    ProofInput input_;
    Result<std::vector<PublicKey>> keys_;
    Result<Signature> signature_;
    crypto_generichash_state digest_;
};

// Checks in a fixed order and stops at the first fault: the trusted public keys, signature
// text, key id (a trusted key with the signature's id), signature, global signature, version.
Result<void> verify_signature(std::span<const std::uint8_t> bytes, const ProofInput& input);

// The proof with the keys, signature and version of an offered update.
Result<void> verify(std::span<const std::uint8_t> bytes, const Update& update);

}  // namespace kestrune::updater
