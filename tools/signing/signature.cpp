/*
 * Turns a file into the text of its minisign signature, with libsodium doing the hashing and
 * signing. sign_file runs the whole path: it builds the trusted comment, hashes the file, then has
 * both signed, so a refused name or version costs no reading of the file. No state passes from one
 * call to the next, and the hashing and signing functions start libsodium themselves.
 */
#include "tools/signing/signature.h"

#include "lib/base64.h"
#include "platform/utf8.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <sodium.h>

namespace kestrune::signing {
namespace {

constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

bool breaks_fields(std::string_view text) { return text.find_first_of("\t\r\n") != std::string_view::npos; }

}  // namespace

Result<std::string> trusted_comment(std::int64_t timestamp, std::string_view file_name, std::string_view version) {
    // A TAB in the name could add a field of its own, "version:" among them.
    if (breaks_fields(file_name)) return fail("cannot sign a file whose name holds a TAB or a line break");
    if (breaks_fields(version)) return fail("a version cannot hold a TAB or a line break");
    return "timestamp:" + std::to_string(timestamp) + "\tfile:" + std::string(file_name) + "\thashed\tversion:" +
           std::string(version);
}

Digest digest_of(std::span<const std::uint8_t> bytes) {
    // libsodium wants this before its other calls; once it has started, another call does nothing.
    [[maybe_unused]] const int started = sodium_init();
    Digest digest{};
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    return digest;
}

Result<Digest> digest_of_file(const std::string& path) {
    [[maybe_unused]] const int started = sodium_init();
    std::ifstream in(platform::path_from_utf8(path), std::ios::binary);
    if (!in) return fail("cannot read `" + path + "`: " + std::strerror(errno));
    crypto_generichash_state state;
    // The output length is an input to BLAKE2b, so it must be the same here, in the final call and
    // in digest_of: 64 bytes.
    crypto_generichash_init(&state, nullptr, 0, std::tuple_size_v<Digest>);
    const auto piece = std::make_unique_for_overwrite<char[]>(kPieceBytes);
    // The last read usually comes up short and sets eof and fail, yet its gcount() bytes are
    // hashed before the stream is tested again. An empty file adds 0 bytes.
    while (in) {
        in.read(piece.get(), static_cast<std::streamsize>(kPieceBytes));
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.get()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    // Reaching the end sets the fail bit too, so bad() is what tells a read error from it.
    if (in.bad()) return fail("cannot read `" + path + "`: " + std::strerror(errno));
    Digest digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

std::string signature_file(const SecretKey& key, const Digest& digest, std::string_view trusted_comment) {
    [[maybe_unused]] const int started = sodium_init();
    // "ED": the signature is over the digest, not the file.
    std::array<std::uint8_t, 2 + 8 + 64> signature{'E', 'D'};
    // The 74 bytes are 2 of algorithm, 8 of key id from offset 2, and 64 of signature from offset
    // 10.
    std::copy(key.key_id().begin(), key.key_id().end(), signature.begin() + 2);
    crypto_sign_detached(signature.data() + 10, nullptr, digest.data(), digest.size(), key.secret().data());

    // The global signature leaves out the algorithm and key id, and takes the comment without its
    // "trusted comment: " label.
    std::vector<std::uint8_t> global_message(signature.begin() + 10, signature.end());
    global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), key.secret().data());

    return "untrusted comment: signature from minisign secret key\n" + base64::encode(signature) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64::encode(global) + "\n";
}

Result<std::string> sign_file(const SecretKey& key, const std::string& path, std::string_view version,
                              std::int64_t timestamp) {
    const std::string name = platform::path_to_utf8(platform::path_from_utf8(path).filename());
    const auto comment = KESTRUNE_TRY(trusted_comment(timestamp, name, version));
    const auto digest = KESTRUNE_TRY(digest_of_file(path));
    return signature_file(key, digest, comment);
}

}  // namespace kestrune::signing
