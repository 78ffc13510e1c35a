// The signing core on its own: key files written and read back, damaged key files refused
// with their reason, and signatures that the launcher's own proof accepts. Interoperability
// with the minisign program is tested through the tool (tools/release/signing_commands_test.cpp).
#include "tools/signing/secret_key.h"
#include "tools/signing/signature.h"

#include "lib/base64.h"
#include "updater/verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::signing {
namespace {

// Cheap enough for a test; the format is the same whatever the cost.
constexpr KdfCost kTestCost{.opslimit = 32768, .memlimit = 16777216};

// The span borrows the text, which must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The lambda keeps its own copy of the password, so the source stays usable after the argument is
// gone.
PasswordSource given(std::string password) {
    return [password] { return Result<std::string>(password); };
}

// Asking for a password becomes a read error, so a key that reads back with this source was read
// without one.
PasswordSource never_asked() {
    return [] { return Result<std::string>(fail("asked for a password")); };
}

// The file with one byte of its decoded key line changed at `at`.
std::string altered(const std::string& file, std::size_t at) {
    // The key line starts after the first line break and ends before the last one; the 2 in the
    // length stands for those two characters.
    const auto newline = file.find('\n');
    auto bytes = *base64::decode(std::string_view(file).substr(newline + 1, file.size() - newline - 2));
    // `at` counts decoded bytes, not Base64 characters. Flipping a bit changes the byte whatever
    // it held, where writing a fixed value might not.
    bytes[at] ^= 0x01;
    return file.substr(0, newline + 1) + base64::encode(bytes) + "\n";
}

TEST(SecretKeyTest, ReadsBackWhatItWrites) {
    const SecretKey key = SecretKey::generate();
    // The plain turn passes never_asked(), so it also shows that an unencrypted key is read
    // without asking.
    for (const bool encrypted : {true, false}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "unencrypted");
        const auto file = secret_key_file(key, encrypted ? std::optional<std::string>("ünïcode pass") : std::nullopt,
                                          kTestCost);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(*secret_key_is_encrypted(*file, "k"), encrypted);
        const auto read = read_secret_key(*file, "k", encrypted ? given("ünïcode pass") : never_asked());
        ASSERT_TRUE(read.has_value()) << read.error().text;
        EXPECT_EQ(read->key_id(), key.key_id());
        EXPECT_EQ(read->secret(), key.secret());
    }
}

TEST(SecretKeyTest, PublicKeyFileIsTheOneTheLauncherReads) {
    const SecretKey key = SecretKey::generate();
    const std::string file = public_key_file(key);
    EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key " + key_id_text(key.key_id()) + "\n"));
    // The launcher takes the whole public key file, comment line included, wrapped in Base64 once
    // more.
    const auto read = updater::read_public_key(base64::encode(file));
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_EQ(read->key_id, key.key_id());
    EXPECT_EQ(read->key, key.public_key());
}

// The last byte, 0x0c, is the most significant and comes first, as "C" and not "0C"; 3B, C1, B1,
// 17, 95, 79 and 9E follow, 15 digits in all.
TEST(SecretKeyTest, KeyIdIsShownAsMinisignShowsIt) {
    // Little-endian, upper case, no leading zeros.
    EXPECT_EQ(key_id_text({0x9e, 0x79, 0x95, 0x17, 0xb1, 0xc1, 0x3b, 0x0c}), "C3BC1B11795799E");
}

TEST(SecretKeyTest, RefusesDamagedFilesWithTheirReason) {
    const SecretKey key = SecretKey::generate();
    const std::string encrypted = *secret_key_file(key, std::string("right"), kTestCost);
    const std::string plain = *secret_key_file(key, std::nullopt);
    const std::string line = plain.substr(plain.find('\n') + 1);
    struct Case {
        const char* name;
        std::string file;
        std::string password;
        std::string message;
    };
    // The offsets are into the 158 decoded bytes: algorithm names at 0, 2 and 4, the memory limit
    // at 46 to 53, the key id from 54, the checksum from 126. Byte 53 is the top byte of a
    // little-endian number, so its flipped bit adds 2^56 to the memory asked for. 158 bytes make
    // 212 Base64 characters: dropping 20 from the file takes the line break and 19 of them,
    // leaving 193, which is no multiple of 4, while 100 characters decode cleanly to 75 bytes.
    const std::vector<Case> cases{
        {"wrong password", encrypted, "wrong", "wrong password for `k` (or the file has been altered)"},
        {"sealed byte of an encrypted key", altered(encrypted, 60), "right",
         "wrong password for `k` (or the file has been altered)"},
        {"checksum of a plain key", altered(plain, 150), "", "`k` has been altered: its checksum does not match the key"},
        {"cut short", plain.substr(0, plain.size() - 20) + "\n", "",
         "`k` is not a minisign secret key (its key line is not Base64: Invalid input length: 193)"},
        {"cut at a group", plain.substr(0, plain.find('\n') + 1 + 100) + "\n", "",
         "`k` is not a minisign secret key (its key line holds 75 bytes instead of 158: cut short or altered)"},
        {"no key line", "untrusted comment: x", "", "`k` is not a minisign secret key (its first line is not an untrusted comment)"},
        {"a public key", public_key_file(key), "",
         "`k` is not a minisign secret key (its key line holds 42 bytes instead of 158: cut short or altered)"},
        {"not a comment first", line, "", "`k` is not a minisign secret key (its first line is not an untrusted comment)"},
        {"signature algorithm", altered(plain, 1), "", "`k` is not a minisign secret key for Ed25519"},
        {"key derivation", altered(encrypted, 3), "", "`k` is not a minisign secret key (unknown key derivation)"},
        {"checksum algorithm", altered(plain, 5), "", "`k` is not a minisign secret key (unknown checksum)"},
        {"costlier derivation", altered(encrypted, 53), "right",
         "`k` asks for a password derivation costlier than minisign ever makes (altered?)"},
    };
    // A file refused by the wrong check would still fail to read, so the whole message is
    // compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_secret_key(c.file, "k", given(c.password));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().text, c.message);
    }
}

TEST(SecretKeyTest, PlainKeyWithAChangedSeedIsRefused) {
    // minisign writes plain keys with a checksum of zeros, so only the halves can tell.
    const SecretKey key = SecretKey::generate();
    std::string plain = *secret_key_file(key, std::nullopt);
    const auto newline = plain.find('\n');
    auto bytes = *base64::decode(std::string_view(plain).substr(newline + 1, plain.size() - newline - 2));
    // Clears the checksum, bytes 126 to 157. Left as written, it could refuse the changed key with
    // its own message, and the comparison of the halves would go untested.
    std::fill(bytes.end() - 32, bytes.end(), 0);
    // The seed is bytes 62 to 93 and the public half 94 to 125, so this changes one half and
    // leaves the other.
    bytes[70] ^= 0x01;  // in the seed
    plain = plain.substr(0, newline + 1) + base64::encode(bytes) + "\n";
    const auto read = read_secret_key(plain, "k", never_asked());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text, "`k` has been altered: its two halves do not belong together");
}

TEST(SignatureTest, TheLaunchersProofAcceptsItForItsVersionOnly) {
    const SecretKey key = SecretKey::generate();
    const std::string installer = "MZ an installer";
    const auto comment = trusted_comment(1797523726, "setup.exe", "1.4.0");
    ASSERT_TRUE(comment.has_value());
    EXPECT_EQ(*comment, "timestamp:1797523726\tfile:setup.exe\thashed\tversion:1.4.0");
    // The launcher's proof takes the signature file and the public key file each as one Base64
    // text.
    const std::string signature = base64::encode(signature_file(key, digest_of(bytes_of(installer)), *comment));
    const std::string pubkey = base64::encode(public_key_file(key));
    // Every call below shares the same key and signature; the version is the one thing that varies
    // here.
    const auto input = [&](std::string_view version) {
        return updater::ProofInput{.pubkeys = {pubkey},
                                   .signature = signature,
                                   .version = version,
                                   .require_signed_version = true};
    };
    // The first call holds, and each of the next two differs from it in one point, the version or
    // the bytes, so that point must be what is refused.
    const auto proof = updater::verify_signature(bytes_of(installer), input("1.4.0"));
    // The message is evaluated only when the expectation fails, so error() is not touched on a
    // proof that holds.
    EXPECT_TRUE(proof.has_value()) << proof.error().text;
    EXPECT_FALSE(updater::verify_signature(bytes_of(installer), input("1.4.1")).has_value());
    EXPECT_FALSE(updater::verify_signature(bytes_of("MZ another installer"), input("1.4.0")).has_value());
}

TEST(SignatureTest, NamesThatWouldAddAFieldAreRefused) {
    // Unrefused, the first name would give "file:a", then "version:9.9.9", then "hashed" and the
    // real version: two version fields, with the false one in front.
    for (const std::string name : {"a\tversion:9.9.9", "a\nb", "a\rb"}) {
        const auto comment = trusted_comment(1, name, "1.0.0");
        ASSERT_FALSE(comment.has_value()) << name;
        EXPECT_EQ(comment.error().text, "cannot sign a file whose name holds a TAB or a line break");
    }
}

}  // namespace
}  // namespace kestrune::signing
