// Minisign key pairs as the release tool makes and reads them, in minisign's own file
// formats, so that a key made here signs with minisign and a key minisign made signs here.
// The secret key file is encrypted with a password (scrypt, minisign's parameters) unless
// it was made without one on purpose.
#pragma once

#include "lib/error.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::signing {

// The cost of the password's key derivation (libsodium's scrypt): minisign's defaults, which
// take about a second and 1 GiB of memory on purpose.
struct KdfCost {
    std::uint64_t opslimit = 33554432;
    std::uint64_t memlimit = 1073741824;
};

class SecretKey {
public:
    using KeyId = std::array<std::uint8_t, 8>;
    using PublicBytes = std::array<std::uint8_t, 32>;
    using SecretBytes = std::array<std::uint8_t, 64>;  // Ed25519: the seed, then the public key

    // A new key pair with a random key id.
    static SecretKey generate();
    SecretKey(const KeyId& key_id, const SecretBytes& secret);
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    SecretKey(SecretKey&& other) noexcept;
    ~SecretKey();  // wipes the secret bytes

    const KeyId& key_id() const { return key_id_; }
    PublicBytes public_key() const;
    const SecretBytes& secret() const { return secret_; }

private:
    KeyId key_id_{};
    SecretBytes secret_{};
};

// The key id as minisign shows it in comments and messages: the id read as a little-endian
// number, in upper-case hexadecimal without leading zeros.
std::string key_id_text(const SecretKey::KeyId& key_id);

// The public-key file: "untrusted comment: minisign public key ID" and the Base64 line.
std::string public_key_file(const SecretKey& key);

// The secret-key file, encrypted with `password`, or unencrypted when there is none.
// Fails only if the key derivation cannot get its memory.
Result<std::string> secret_key_file(const SecretKey& key, const std::optional<std::string>& password,
                                    const KdfCost& cost = {});

// Asked for the password only when the file is encrypted; its failure passes on unchanged.
using PasswordSource = std::function<Result<std::string>()>;

// Reads a secret-key file. Failures name the file as `name`: not a minisign secret key (or
// cut short), a wrong password (the checksum in the file says so), a key damaged since it
// was written, or a key derivation that asks for more than minisign's strongest setting.
Result<SecretKey> read_secret_key(std::string_view file_text, std::string_view name,
                                  const PasswordSource& password);

// True when the file's key is encrypted (so reading it needs a password). Fails as
// read_secret_key does for a file that is not a secret key.
Result<bool> secret_key_is_encrypted(std::string_view file_text, std::string_view name);

}  // namespace kestrune::signing
