/*
 * Turns Ed25519 key pairs into minisign's text files and back. Writing fills one fixed-size byte
 * record, XORs its tail with a stream derived from the password if there is one, and encodes the
 * whole as Base64. Reading checks the record's length and algorithm names, undoes the same XOR,
 * then tests the checksum and whether the two halves of the key belong together. Both directions
 * share the offsets and the checksum function below, so a change to either affects files already
 * written.
 */
#include "tools/signing/secret_key.h"

#include "lib/base64.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include <sodium.h>

namespace kestrune::signing {
namespace {

// The decoded second line of a secret-key file.
constexpr std::size_t kSaltBytes = 32;
constexpr std::size_t kChecksumBytes = 32;
constexpr std::size_t kSealedBytes = 8 + 64 + kChecksumBytes;  // key id, secret key, checksum
constexpr std::size_t kSaltAt = 6;
constexpr std::size_t kOpslimitAt = kSaltAt + kSaltBytes;
constexpr std::size_t kMemlimitAt = kOpslimitAt + 8;
constexpr std::size_t kSealedAt = kMemlimitAt + 8;
// The salt starts at 6, the two costs at 38 and 46, and the sealed part at 54; with its 104 bytes
// the record is 158 long. An unencrypted file has the same length, with the salt and costs left at
// zero.
constexpr std::size_t kSecretKeyFileBytes = kSealedAt + kSealedBytes;
constexpr std::size_t kPublicKeyFileBytes = 2 + 8 + 32;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

// Little-endian whatever the host's byte order: 258 is stored as 2, 1 and six zeros.
void put_u64(std::uint8_t* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Undoes put_u64 by starting from the highest byte; key ids are read as numbers this way too.
std::uint64_t get_u64(const std::uint8_t* at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

// BLAKE2b-256 over the algorithm, the key id and the secret key: what tells a wrong
// password from the right one.
std::array<std::uint8_t, kChecksumBytes> checksum(const SecretKey::KeyId& key_id, const SecretKey::SecretBytes& secret) {
    std::array<std::uint8_t, 2 + 8 + 64> input{'E', 'd'};
    std::copy(key_id.begin(), key_id.end(), input.begin() + 2);
    std::copy(secret.begin(), secret.end(), input.begin() + 10);
    std::array<std::uint8_t, kChecksumBytes> out{};
    crypto_generichash(out.data(), out.size(), input.data(), input.size(), nullptr, 0);
    // This buffer held a full copy of the secret key, so it is wiped once hashed.
    sodium_memzero(input.data(), input.size());
    return out;
}

// The stream that the sealed part of the file is XORed with.
Result<std::array<std::uint8_t, kSealedBytes>> key_stream(std::string_view password, const std::uint8_t* salt,
                                                           std::uint64_t opslimit, std::uint64_t memlimit) {
    std::array<std::uint8_t, kSealedBytes> stream{};
    // The stream is as long as the sealed part, and the same password, salt and costs always give
    // the same stream. That is why the salt and costs are stored in the clear.
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(), salt,
                                           opslimit, static_cast<std::size_t>(memlimit)) != 0) {
        // Shifting by 20 turns bytes into MiB: 1073741824 becomes 1024.
        return fail("the password's key derivation could not get the " + std::to_string(memlimit >> 20) +
                    " MiB of memory it needs");
    }
    return stream;
}

// XOR is its own inverse, so the same call seals and opens. The target must have N writable bytes.
template <std::size_t N>
void xor_into(std::uint8_t* target, const std::array<std::uint8_t, N>& stream) {
    for (std::size_t i = 0; i < N; ++i) target[i] ^= stream[i];
}

bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

// The decoded key line, checked for length and the three algorithm names.
Result<std::vector<std::uint8_t>> decode_secret_key_file(std::string_view text, std::string_view name) {
    const std::string not_a_key = quoted(name) + " is not a minisign secret key";
    const auto end_of_comment = text.find('\n');
    if (!text.starts_with(kUntrustedPrefix) || end_of_comment == std::string_view::npos) {
        return fail(not_a_key + " (its first line is not an untrusted comment)");
    }
    std::string_view line = text.substr(end_of_comment + 1);
    // Without a second newline, find gives npos and substr keeps the rest, so the key line may end
    // the file. Later lines are ignored.
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto bytes = base64::decode(line);
    if (!bytes) return fail(not_a_key + " (its key line is not Base64: " + bytes.error().text + ")");
    // The fixed offsets used here and by the callers are in range only because of this check.
    if (bytes->size() != kSecretKeyFileBytes) {
        return fail(not_a_key + " (its key line holds " + std::to_string(bytes->size()) + " bytes instead of " +
                    std::to_string(kSecretKeyFileBytes) + ": cut short or altered)");
    }
    const auto& b = *bytes;
    if (b[0] != 'E' || b[1] != 'd') return fail(not_a_key + " for Ed25519");
    // Both bytes must agree, and a mixed pair is refused. Callers can therefore tell the two kinds
    // apart by the first byte alone.
    const bool scrypt = b[2] == 'S' && b[3] == 'c';
    const bool plain = b[2] == 0 && b[3] == 0;
    if (!scrypt && !plain) return fail(not_a_key + " (unknown key derivation)");
    if (b[4] != 'B' || b[5] != '2') return fail(not_a_key + " (unknown checksum)");
    return bytes;
}

}  // namespace

SecretKey SecretKey::generate() {
    [[maybe_unused]] const int started = sodium_init();
    KeyId key_id{};
    randombytes_buf(key_id.data(), key_id.size());
    SecretBytes secret{};
    // The public half can be dropped because libsodium also places it in the last 32 bytes of the
    // secret key.
    PublicBytes ignored{};
    crypto_sign_keypair(ignored.data(), secret.data());
    SecretKey key(key_id, secret);
    sodium_memzero(secret.data(), secret.size());
    return key;
}

SecretKey::SecretKey(const KeyId& key_id, const SecretBytes& secret) : key_id_(key_id), secret_(secret) {}

// Moving an array only copies it, so the source is wiped by hand to leave one holder of the
// secret. The source keeps its key id.
SecretKey::SecretKey(SecretKey&& other) noexcept : key_id_(other.key_id_), secret_(other.secret_) {
    sodium_memzero(other.secret_.data(), other.secret_.size());
}

SecretKey::~SecretKey() { sodium_memzero(secret_.data(), secret_.size()); }

SecretKey::PublicBytes SecretKey::public_key() const {
    PublicBytes key{};
    std::copy(secret_.begin() + 32, secret_.end(), key.begin());
    return key;
}

std::string key_id_text(const SecretKey::KeyId& key_id) {
    // Room for 16 digits and the null. An id starting with bytes 2A 01 and otherwise zero reads as
    // 0x12A and prints as 12A.
    char text[17];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(get_u64(key_id.data())));
    return text;
}

std::string public_key_file(const SecretKey& key) {
    std::array<std::uint8_t, kPublicKeyFileBytes> bytes{'E', 'd'};
    std::copy(key.key_id().begin(), key.key_id().end(), bytes.begin() + 2);
    const auto pk = key.public_key();
    std::copy(pk.begin(), pk.end(), bytes.begin() + 10);
    return std::string(kUntrustedPrefix) + "minisign public key " + key_id_text(key.key_id()) + "\n" +
           base64::encode(bytes) + "\n";
}

Result<std::string> secret_key_file(const SecretKey& key, const std::optional<std::string>& password,
                                    const KdfCost& cost) {
    [[maybe_unused]] const int started = sodium_init();
    // The two zeros mean no key derivation and stay unless a password replaces them with its own
    // mark.
    std::array<std::uint8_t, kSecretKeyFileBytes> bytes{'E', 'd', 0, 0, 'B', '2'};
    std::uint8_t* sealed = bytes.data() + kSealedAt;
    std::copy(key.key_id().begin(), key.key_id().end(), sealed);
    std::copy(key.secret().begin(), key.secret().end(), sealed + 8);
    // The sum is taken over the plain key and then sealed with it, so a reader can check it only
    // after undoing the XOR.
    const auto sum = checksum(key.key_id(), key.secret());
    std::copy(sum.begin(), sum.end(), sealed + 72);
    if (password) {
        bytes[2] = 'S';
        bytes[3] = 'c';
        // A fresh salt gives each file its own stream, even under the same password. Two keys
        // XORed with one stream would reveal the XOR of both.
        randombytes_buf(bytes.data() + kSaltAt, kSaltBytes);
        put_u64(bytes.data() + kOpslimitAt, cost.opslimit);
        put_u64(bytes.data() + kMemlimitAt, cost.memlimit);
        auto stream = key_stream(*password, bytes.data() + kSaltAt, cost.opslimit, cost.memlimit);
        if (!stream) {
            // The record still holds the unsealed key at this point.
            sodium_memzero(bytes.data(), bytes.size());
            return std::unexpected(stream.error());
        }
        xor_into(sealed, *stream);
        sodium_memzero(stream->data(), stream->size());
    }
    const std::string comment = password ? "minisign encrypted secret key" : "minisign secret key";
    std::string file = std::string(kUntrustedPrefix) + comment + "\n" + base64::encode(bytes) + "\n";
    sodium_memzero(bytes.data(), bytes.size());
    return file;
}

Result<bool> secret_key_is_encrypted(std::string_view file_text, std::string_view name) {
    const auto bytes = KESTRUNE_TRY(decode_secret_key_file(file_text, name));
    return bytes[2] == 'S';
}

Result<SecretKey> read_secret_key(std::string_view file_text, std::string_view name, const PasswordSource& password) {
    if (sodium_init() < 0) return fail("libsodium could not be initialised");
    auto bytes = KESTRUNE_TRY(decode_secret_key_file(file_text, name));
    std::uint8_t* sealed = bytes.data() + kSealedAt;
    const bool encrypted = bytes[2] == 'S';
    if (encrypted) {
        // The costs come from the file, not from the KdfCost defaults, so keys written with other
        // settings still open.
        const std::uint64_t opslimit = get_u64(bytes.data() + kOpslimitAt);
        const std::uint64_t memlimit = get_u64(bytes.data() + kMemlimitAt);
        // An altered file could ask for any amount of work; minisign's strongest setting is the bound.
        if (opslimit > crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE ||
            memlimit > crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE) {
            return fail(quoted(name) + " asks for a password derivation costlier than minisign ever makes (altered?)");
        }
        auto given = KESTRUNE_TRY(password());
        auto stream = key_stream(given, bytes.data() + kSaltAt, opslimit, memlimit);
        // Wiped before the result is examined, so a failed derivation leaves no password here
        // either.
        sodium_memzero(given.data(), given.size());
        if (!stream) return std::unexpected(stream.error());
        // A wrong password raises no error here; it merely yields garbage, which the checksum then
        // exposes.
        xor_into(sealed, *stream);
        sodium_memzero(stream->data(), stream->size());
    }
    SecretKey::KeyId key_id{};
    SecretKey::SecretBytes secret{};
    std::copy_n(sealed, 8, key_id.begin());
    std::copy_n(sealed + 8, 64, secret.begin());
    const std::span<const std::uint8_t> stored_sum(sealed + 72, kChecksumBytes);
    const auto sum = checksum(key_id, secret);
    // minisign writes an unencrypted key with a checksum of zeros; any other must match.
    const bool sum_holds =
        std::equal(sum.begin(), sum.end(), stored_sum.begin()) || (!encrypted && all_zero(stored_sum));
    // The stored sum is a view into this buffer, so the comparison has to come before the wipe.
    sodium_memzero(bytes.data(), bytes.size());
    // From here the key object owns the secret, and its destructor wipes it on each failure below.
    SecretKey key(key_id, secret);
    sodium_memzero(secret.data(), secret.size());
    if (!sum_holds) {
        if (encrypted) return fail("wrong password for " + quoted(name) + " (or the file has been altered)");
        return fail(quoted(name) + " has been altered: its checksum does not match the key");
    }
    // The public half is stored beside the seed; a mismatch would sign with one key and
    // name another.
    SecretKey::PublicBytes derived{};
    SecretKey::SecretBytes rebuilt{};
    // Reads only the first 32 bytes, the seed, and derives the public key afresh to compare with
    // the stored half. It also covers files whose checksum is all zeros, where the sum says
    // nothing about the key.
    crypto_sign_seed_keypair(derived.data(), rebuilt.data(), key.secret().data());
    sodium_memzero(rebuilt.data(), rebuilt.size());
    if (derived != key.public_key()) return fail(quoted(name) + " has been altered: its two halves do not belong together");
    return key;
}

}  // namespace kestrune::signing
