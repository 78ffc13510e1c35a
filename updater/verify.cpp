/*
 * Proves that a download was signed by one of the given minisign keys and, where the signature
 * names a version, that it is the announced one. A StreamingProof reads the keys and the signature
 * when constructed, takes the bytes through add(), and reports every fault, early ones included,
 * from finish(). Prehashed signatures are checked against a running BLAKE2b digest; the others
 * need the whole file at the end. The version is compared last, because it comes from the trusted
 * comment, which counts only once the global signature holds.
 */
#include "updater/verify.h"

#include "lib/base64.h"
#include "lib/semver.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

namespace kestrune::updater {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::string_view kVersionField = "version:";

// Base64 of a whole minisign file to its text; both the key and the signature use this.
Result<std::string> decode_file(std::string_view base64_text) {
    const auto bytes = KESTRUNE_TRY(base64::decode(base64_text));
    std::string text(bytes.begin(), bytes.end());
    if (!platform::is_valid_utf8(text)) {
        return fail("The signature " + std::string(base64_text) +
                    " could not be decoded; check that it is valid Base64. The signature must be "
                    "the contents of the `.sig` file produced by the build tooling, as a string.");
    }
    return text;
}

// Lines end at LF; a CR just before the LF is not part of the line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // Text ending in LF yields a final empty line, and empty text yields one empty line. The views
    // point into the caller's text and must not outlive it.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == text.size()) break;
        start = end + 1;
    }
    return lines;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view line) {
    auto bytes = base64::decode(line);
    // A wrong length is refused just like bad Base64, so the fixed offsets used on the result stay
    // in range.
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// In minisign "Ed" marks a signature over the file itself and "ED" one over its BLAKE2b digest.
bool is_algorithm(std::uint8_t first, std::uint8_t second) {
    return first == 'E' && (second == 'd' || second == 'D');
}

// Drops every leading "v", so "vv1.2.3" becomes "1.2.3".
std::string_view strip_v(std::string_view version) {
    while (version.starts_with('v')) version.remove_prefix(1);
    return version;
}

bool same_version(std::string_view signed_version, std::string_view announced) {
    const auto a = strip_v(signed_version);
    const auto b = strip_v(announced);
    auto parsed_a = semver::parse(a);
    auto parsed_b = semver::parse(b);
    // "v1.2.3" and "1.2.3" match, "1.2.3" and "1.2.3+b.1" do not. If either side is not a semantic
    // version, the stripped texts must be identical.
    if (parsed_a && parsed_b) return *parsed_a == *parsed_b;  // build metadata counts too
    return a == b;
}

// A signature without a version passes unless the input requires one; a version that is present
// must match in either case.
Result<void> bind_version(const Signature& signature, const ProofInput& input) {
    const auto signed_version = updater::signed_version(signature.trusted_comment);
    if (!signed_version) {
        if (input.require_signed_version) {
            return fail(
                "The update signature does not specify the version it was signed for, which "
                "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
                "`requireSignedVersion`.");
        }
        return {};
    }
    if (!same_version(*signed_version, input.version)) {
        return fail("The update was signed for version " + std::string(*signed_version) +
                    " but the update endpoint announced version " + std::string(input.version) +
                    ". The endpoint response may have been tampered with to force installing a "
                    "different release.");
    }
    return {};
}

// Every trusted key must read: a faulty one is a fault of the build, whichever key signed.
Result<std::vector<PublicKey>> read_public_keys(const std::vector<std::string_view>& texts) {
    std::vector<PublicKey> keys;
    keys.reserve(texts.size());
    for (const auto text : texts) keys.push_back(KESTRUNE_TRY(read_public_key(text)));
    return keys;
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view base64_text) {
    const auto text = KESTRUNE_TRY(decode_file(base64_text));
    const auto lines = split_lines(text);
    if (lines.size() < 2) return fail(std::string(kInvalidEncoding));
    const auto raw = decode_exact<42>(lines[1]);
    if (!raw || !is_algorithm((*raw)[0], (*raw)[1])) return fail(std::string(kInvalidEncoding));
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

// Expects four lines: an untrusted comment, the signature, the trusted comment and the global
// signature. Lines after those are ignored.
Result<Signature> read_signature_text(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() < 4) return fail(std::string(kInvalidEncoding));
    // 2 bytes of algorithm, 8 of key id and 64 of signature.
    const auto raw = decode_exact<74>(lines[1]);
    if (!raw) return fail(std::string(kInvalidEncoding));
    if (!lines[2].starts_with(kTrustedCommentPrefix)) return fail(std::string(kInvalidEncoding));
    const auto global = decode_exact<64>(lines[3]);
    if (!global) return fail(std::string(kInvalidEncoding));
    // Checked after the layout, so a damaged file is reported as an encoding fault and only a
    // well-formed one as an unsupported algorithm.
    if (!is_algorithm((*raw)[0], (*raw)[1])) {
        return fail("This signature algorithm is not supported by this implementation");
    }
    Signature signature;
    signature.prehashed = (*raw)[1] == 'D';
    std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
    // Copied, since the lines are views of text that read_signature() drops on return. The prefix
    // is left out because the global signature does not cover it.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
    signature.global_signature = *global;
    return signature;
}

Result<Signature> read_signature(std::string_view base64_text) {
    return read_signature_text(KESTRUNE_TRY(decode_file(base64_text)));
}

// Fields are separated by tabs and the first match wins. The name includes its colon: "version:"
// in "file:k.exe\tversion:1.2.3" gives "1.2.3". The result is a view into the comment passed in.
std::optional<std::string_view> trusted_comment_field(std::string_view trusted_comment, std::string_view name) {
    std::string_view rest = trusted_comment;
    while (true) {
        const std::size_t tab = rest.find('\t');
        const std::string_view field = rest.substr(0, tab);
        if (field.starts_with(name)) return field.substr(name.size());
        if (tab == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(tab + 1);
    }
}

std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
    return trusted_comment_field(trusted_comment, kVersionField);
}

// A constructor has no result to return, so failed keys or a failed signature are kept as they are
// until finish_unbound() reports them.
StreamingProof::StreamingProof(const ProofInput& input)
    : input_(input), keys_(read_public_keys(input.pubkeys)), signature_(read_signature(input.signature)) {
    // Picks the fastest BLAKE2b for this processor; finish() reports a library that cannot start.
    [[maybe_unused]] const int started = sodium_init();
    // No key and the longest output, 64 bytes: the digest that minisign signs in prehashed mode.
    crypto_generichash_init(&digest_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// False for an unreadable signature as well, so a caller has no reason to keep bytes for a proof
// that must fail.
bool StreamingProof::needs_whole_bytes() const { return signature_ && !signature_->prehashed; }

bool StreamingProof::hashing() const { return signature_ && signature_->prehashed; }

// Does nothing for a signature over the file itself, so callers may add pieces whatever the mode.
// The pieces must come in file order.
void StreamingProof::add(std::span<const std::uint8_t> piece) {
    if (hashing()) crypto_generichash_update(&digest_, piece.data(), piece.size());
}

Result<void> StreamingProof::finish(std::span<const std::uint8_t> whole) {
    KESTRUNE_TRY(finish_unbound(whole));
    // signature_ holds a value here, as finish_unbound() has already returned on a failed one.
    return bind_version(*signature_, input_);
}

// Checks both signatures but not the version, and returns the trusted comment so that a caller can
// judge it. `whole` is read only when the signature is not prehashed.
Result<std::string> StreamingProof::finish_unbound(std::span<const std::uint8_t> whole) {
    // A library that is already initialised returns 1, so only a negative result is a failure.
    if (sodium_init() < 0) return fail("The signature verification failed");
    KESTRUNE_TRY(keys_);
    KESTRUNE_TRY(signature_);

    // The key id says which key made the signature; checking it first gives the clear
    // "different key" message instead of a bare verification failure.
    const auto key = std::ranges::find(*keys_, signature_->key_id, &PublicKey::key_id);
    // An empty key list ends here too.
    if (key == keys_->end()) {
        return fail("The signature was created with a different key than the one provided");
    }

    int verdict = 0;
    if (signature_->prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        // Ends the running digest, so a proof can be finished only once.
        crypto_generichash_final(&digest_, digest.data(), digest.size());
        verdict = crypto_sign_verify_detached(signature_->signature.data(), digest.data(), digest.size(),
                                              key->key.data());
    } else {
        verdict = crypto_sign_verify_detached(signature_->signature.data(), whole.data(), whole.size(),
                                              key->key.data());
    }
    if (verdict != 0) return fail("The signature verification failed");

    // The global signature covers the trusted comment, so the version in it can be trusted.
    std::vector<std::uint8_t> global_message(signature_->signature.begin(), signature_->signature.end());
    // The message is the 64 signature bytes followed by the comment text; the order must match
    // what minisign signed.
    global_message.insert(global_message.end(), signature_->trusted_comment.begin(),
                          signature_->trusted_comment.end());
    if (crypto_sign_verify_detached(signature_->global_signature.data(), global_message.data(),
                                    global_message.size(), key->key.data()) != 0) {
        return fail("The signature verification failed");
    }
    return signature_->trusted_comment;
}

// Passes the bytes both ways: add() uses them for a prehashed signature, finish() for the other
// kind.
Result<void> verify_signature(std::span<const std::uint8_t> bytes, const ProofInput& input) {
    StreamingProof proof(input);
    proof.add(bytes);
    return proof.finish(bytes);
}

// The key views point into the update's own strings, so the update must outlive the input and any
// proof made from it.
ProofInput proof_input(const Update& update) {
    return ProofInput{.pubkeys = {update.pubkeys.begin(), update.pubkeys.end()},
                      .signature = update.signature,
                      .version = update.version,
                      .require_signed_version = update.require_signed_version};
}

Result<void> verify(std::span<const std::uint8_t> bytes, const Update& update) {
    return verify_signature(bytes, proof_input(update));
}

}  // namespace kestrune::updater
