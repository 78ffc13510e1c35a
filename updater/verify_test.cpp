/*
 * Proves installers against minisign signatures made by a shared fixture and compares the exact
 * error text, which pins both the outcome and the check that refused. The suite makes its keys and
 * one installer file once. Tests sign with them and pass the Base64 signature through `prove` or
 * `prove_with`, or straight to `verify_signature` when they supply their own bytes. Many of the
 * bad inputs come from decoding a good file to text, changing a line and encoding it again. The
 * expected texts must therefore change together with the verifier's own.
 */
#include "updater/verify.h"

#include "lib/base64.h"
#include "tests/support/minisign_fixture.h"

#include <gtest/gtest.h>

namespace kestrune::updater {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// Replaces line `index` (0-based) of a signature or key file's text.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
    // A final '\n' ends the last line and adds no empty one: "a\nb\n" gives two lines, and joining
    // them restores the same text. Text without that newline gains one.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        // With no '\n' left, `end` is npos. `substr` then takes the rest, and `start` has to be
        // set to the size, as npos + 1 would wrap to 0 and begin again.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    // `at` throws when the text has no such line, so a test cannot go on with an unchanged file.
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

std::string line_of(const std::string& text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// Holds a NUL byte at index 3, so the length must be given when this becomes a string; a plain
// conversion would keep three bytes.
constexpr const char* kInstaller = "MZ\x90\x00 pretend installer bytes";
constexpr const char* kDifferentKey = "The signature was created with a different key than the one provided";
constexpr const char* kFailed = "The signature verification failed";
constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kUnsupported = "This signature algorithm is not supported by this implementation";
constexpr const char* kRequireVersion =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

// Takes both versions as written, a leading "v" included, because the message quotes them
// unchanged even though the comparison ignores that letter.
std::string version_mismatch(const std::string& signed_version, const std::string& announced) {
    return "The update was signed for version " + signed_version +
           " but the update endpoint announced version " + announced +
           ". The endpoint response may have been tampered with to force installing a different "
           "release.";
}

std::string decoded(const std::string& base64_text) {
    const auto bytes = base64::decode(base64_text).value();
    return {bytes.begin(), bytes.end()};
}

// The public key `id_from` with the Ed25519 key of `key_from` (both Base64 key files).
std::string with_key_bytes(const std::string& id_from, const std::string& key_from) {
    const std::string text = decoded(id_from);
    std::string raw = decoded(line_of(text, 1));
    // The decoded key line is 42 bytes: two for the algorithm, eight for the key id and 32 for the
    // key. Replacing from offset 10 swaps the key alone and leaves the algorithm and id of
    // `id_from`.
    raw.replace(10, 32, decoded(line_of(decoded(key_from), 1)).substr(10, 32));
    return base64::encode(with_line(text, 1, base64::encode(raw)));
}

class VerifyTest : public ::testing::Test {
protected:
    // Runs once before the first test. `forged_key_` is assembled from the two public keys, so
    // both must exist before it.
    static void SetUpTestSuite() {
        keys_ = new testing::MinisignFixture();
        key_ = keys_->make_key("release");
        other_key_ = keys_->make_key("other");
        // The public key is not kept: a test signs with this key by its name and expects a refusal
        // because no trusted list holds it.
        keys_->make_key("third");
        forged_key_ = with_key_bytes(other_key_, key_);
        // 29 counts the 28 characters of the literal and its closing NUL, so the file ends in a
        // zero byte.
        installer_ = keys_->write("setup.exe", std::string(kInstaller, 29));
    }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }

    // Gives the Base64 signature file of the shared installer. A test that has to edit single
    // lines asks the fixture for `sign_text` instead.
    static std::string sign(const std::optional<std::string>& comment, bool legacy = false,
                            const std::string& key = "release") {
        return keys_->sign(installer_, key, legacy, comment);
    }

    static Result<void> prove(const std::string& signature, const std::string& version,
                              bool require = false, const std::string* pubkey = nullptr) {
        // Both arms of the conditional are lvalues, so the view made here refers to the caller's
        // string or to `key_`, not to a temporary copy.
        return prove_with(signature, version, {pubkey ? *pubkey : key_}, require);
    }

    static Result<void> prove_with(const std::string& signature, const std::string& version,
                                   std::vector<std::string_view> pubkeys, bool require = false) {
        const auto data = testing::read_file(installer_);
        // The input holds views only. The strings behind them belong to the callers and last until
        // this returns.
        return verify_signature(bytes_of(data), ProofInput{.pubkeys = std::move(pubkeys),
                                                           .signature = signature,
                                                           .version = version,
                                                           .require_signed_version = require});
    }

    static inline testing::MinisignFixture* keys_ = nullptr;
    static inline std::string key_;
    static inline std::string other_key_;
    static inline std::string forged_key_;  // other_key_'s id with key_'s Ed25519 key
    static inline std::filesystem::path installer_;
};

TEST_F(VerifyTest, VersionBindingOfRealSignatures) {
    struct Case {
        const char* name;
        std::optional<std::string> comment;  // nullopt: minisign's own, with no version field
        bool legacy;
        std::string announced;
        bool require;
        std::string expected;  // empty: the proof holds
    };
    // Puts the version into the third TAB-separated field, so these cases also show that the
    // search passes over fields that do not match.
    const std::string tc = "timestamp:1765000000\tfile:setup.exe\t";
    // A leading "v" does not count: "v1.2.0" matches "1.2.0", and "vv2.0.0-rc.1" matches
    // "v2.0.0-rc.1". Build metadata does count, so "1.2.0+build.7" differs from "1.2.0", and "1.2"
    // does not stand for "1.2.0". A signed version is compared even when `require` is false; the
    // flag matters when no field begins with "version:", as with "my version:3.0.0".
    const Case cases[] = {
        {"prehashed, v-prefixed signed version", tc + "version:v1.2.0", false, "1.2.0", false, ""},
        {"legacy form", tc + "version:v1.2.0", true, "1.2.0", false, ""},
        {"announced differs", tc + "version:v1.2.0", false, "1.2.1", false,
         version_mismatch("v1.2.0", "1.2.1")},
        {"v on both sides", "version:vv2.0.0-rc.1", false, "v2.0.0-rc.1", false, ""},
        {"first version field wins", "version:1.0.0\tversion:2.0.0", false, "2.0.0", false,
         version_mismatch("1.0.0", "2.0.0")},
        {"field must begin with version:", "my version:3.0.0", false, "1.0.0", true, kRequireVersion},
        {"build metadata equal", "version:1.2.0+build.7", false, "1.2.0+build.7", false, ""},
        {"build metadata counts", "version:1.2.0+build.7", false, "1.2.0", false,
         version_mismatch("1.2.0+build.7", "1.2.0")},
        {"not semver: byte equality", "version:nightly-42", false, "vnightly-42", false, ""},
        {"not semver: differs", "version:nightly-42", false, "nightly-43", false,
         version_mismatch("nightly-42", "nightly-43")},
        {"semver against non-semver", "version:1.2", false, "1.2.0", false,
         version_mismatch("1.2", "1.2.0")},
        {"no version, not required", std::nullopt, false, "1.2.0", false, ""},
        {"no version, legacy, not required", std::nullopt, true, "1.2.0", false, ""},
        {"no version, required", std::nullopt, false, "1.2.0", true, kRequireVersion},
        {"version present, required", tc + "version:1.2.0", false, "1.2.0", true, ""},
    };
    for (const auto& c : cases) {
        const auto result = prove(sign(c.comment, c.legacy), c.announced, c.require);
        if (c.expected.empty()) {
            // The streamed part is evaluated only when the expectation fails, so `error()` is not
            // called on a proof that holds.
            EXPECT_TRUE(result) << c.name << ": " << result.error().text;
        } else {
            // An ASSERT leaves the test at once, which keeps the next line from asking a
            // successful result for its error.
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().text, c.expected) << c.name;
        }
    }
}

TEST_F(VerifyTest, TamperingIsCaught) {
    const std::string comment = "timestamp:1\tversion:1.2.0";
    for (bool legacy : {false, true}) {
        const std::string signature = sign(comment, legacy);
        auto data = bytes_of(testing::read_file(installer_));
        // Turns the eighth byte from 'e' into 'd' and keeps the length. One bit is enough to alter
        // both the digest of the prehashed form and the bytes that the legacy form signs.
        data[7] ^= 0x01;
        auto result = verify_signature(data, {.pubkeys = {key_}, .signature = signature, .version = "1.2.0"});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, kFailed) << "legacy " << legacy;

        // A trusted comment edited after signing breaks the global signature.
        const std::string text = keys_->sign_text(installer_, "release", legacy, comment);
        const std::string forged = with_line(text, 2, "trusted comment: timestamp:1\tversion:9.9.9");
        // The announced version agrees with the edited comment and the installer is untouched, so
        // key id, data signature and version would all pass. Only the global signature can refuse
        // this.
        result = prove(base64::encode(forged), "9.9.9");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, kFailed) << "legacy " << legacy;
    }
}

TEST_F(VerifyTest, OtherKeyIsNamedBeforeAnySignatureCheck) {
    // Signed by the other key over other bytes: an Ed25519 check would say "failed"; the
    // key id comes first.
    const auto signature = keys_->sign(keys_->write("other.bin", "x"), "other", false, "version:1.2.0");
    const auto result = prove(signature, "1.2.0");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, kDifferentKey);
    // The counterpart: the same signing key is accepted once it is the trusted one, so the refusal
    // above came from the key id.
    EXPECT_TRUE(prove(keys_->sign(installer_, "other", false, "version:1.2.0"), "1.2.0", false,
                      &other_key_));
}

TEST_F(VerifyTest, SeveralTrustedKeysTheSignatureNamesItsOwn) {
    // A build that moves from one signing key to the next trusts both for a while.
    const auto by_release = sign("version:1.2.0");
    const auto by_other = sign("version:1.2.0", false, "other");
    // Both orders are tried because the key must be found by its id, not by its place in the list.
    for (const auto& keys : {std::vector<std::string_view>{key_, other_key_}, {other_key_, key_}}) {
        EXPECT_TRUE(prove_with(by_release, "1.2.0", keys));
        EXPECT_TRUE(prove_with(by_other, "1.2.0", keys));
    }
    // The list decides, whatever key the signature names.
    const auto by_third = keys_->sign(installer_, "third", false, "version:1.2.0");
    const auto refused = prove_with(by_third, "1.2.0", {key_, other_key_});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, kDifferentKey);
    // An empty list is no special case: no trusted key has the signature's id, so the message is
    // the same.
    const auto none = prove_with(by_release, "1.2.0", {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, kDifferentKey);
    // A key that does not read fails the proof even when another key signed: it is a fault
    // of the build, which must not pass unnoticed.
    const auto faulty = prove_with(by_other, "1.2.0", {other_key_, "RWQ!"});
    ASSERT_FALSE(faulty);
    EXPECT_EQ(faulty.error().text, "Invalid symbol 33, offset 3.");
    // The right key id with the wrong key bytes is not taken for the key it names.
    const auto forged = prove_with(by_other, "1.2.0", {key_, forged_key_});
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error().text, kFailed);
}

TEST_F(VerifyTest, EmptyDataAndCrlfLines) {
    const auto empty = keys_->write("empty.bin", "");
    const std::string text = keys_->sign_text(empty, "release", false, "version:1.0.0");
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // An empty span is valid data with a signature of its own. The '\r' must be dropped from each
    // line, or it would become part of the trusted comment and break the global signature.
    EXPECT_TRUE(verify_signature({}, {.pubkeys = {key_}, .signature = base64::encode(crlf), .version = "1.0.0"}));
    const auto result = prove(base64::encode(text), "1.0.0");  // the installer bytes, not empty
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, kFailed);
}

TEST_F(VerifyTest, MalformedKeysAndSignaturesEndInTheirMessage) {
    const std::string text = keys_->sign_text(installer_, "release", false, "version:1.2.0");
    auto raw_line = [](const std::string& line) {
        auto bytes = base64::decode(line).value();
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string key_text = raw_line(key_);
    std::string unsupported = raw_line(line_of(text, 1));
    // Changes the second of the two algorithm bytes. The line keeps its 74 bytes (2 + 8 + 64), so
    // its structure is still right and only the algorithm can be refused.
    unsupported[1] = 'x';
    std::string bad_key_algorithm = raw_line(line_of(key_text, 1));
    // An unknown algorithm in a key is reported as bad encoding, while one in a signature has its
    // own message.
    bad_key_algorithm[0] = 'R';

    const std::string good_signature = base64::encode(text);
    // Encodes to "//4K", which is valid Base64, so decoding succeeds and the fault appears only
    // when the bytes are read as UTF-8.
    const std::string not_utf8 = base64::encode(std::string("\xff\xfe\n", 3));
    struct Case {
        const char* name;
        std::string pubkey;
        std::string signature;
        std::string expected;
    };
    // Base64 faults in the outer text name the symbol and its offset: the "." put in at offset 10
    // is symbol 46. Faults within the decoded lines all give `kInvalidEncoding`. Some lines are
    // valid Base64 of the wrong length: 52 characters decode to 39 bytes where a key has 42, and
    // 73 or 63 bytes stand where 74 or 64 belong. "Three lines" searches back from before the
    // final newline, which cuts off the global signature. An unsupported algorithm is reported
    // only once the other lines have the right form.
    const Case cases[] = {
        {"pubkey not Base64", "RWQ!", good_signature, "Invalid symbol 33, offset 3."},
        {"pubkey bad padding", key_.substr(0, key_.size() - 1), good_signature, "Invalid padding"},
        {"signature not Base64", key_, good_signature.substr(0, 10) + "." + good_signature.substr(10),
         "Invalid symbol 46, offset 10."},
        {"pubkey wins over signature", "%", "%", "Invalid symbol 37, offset 0."},
        {"pubkey not UTF-8", not_utf8, good_signature,
         "The signature " + not_utf8 + " could not be decoded; check that it is valid Base64. The "
         "signature must be the contents of the `.sig` file produced by the build tooling, as a string."},
        {"signature not UTF-8", key_, not_utf8,
         "The signature " + not_utf8 + " could not be decoded; check that it is valid Base64. The "
         "signature must be the contents of the `.sig` file produced by the build tooling, as a string."},
        {"pubkey one line", base64::encode(line_of(key_text, 0)), good_signature, kInvalidEncoding},
        {"pubkey line 2 not Base64", base64::encode(with_line(key_text, 1, "RW*")), good_signature, kInvalidEncoding},
        {"pubkey line 2 short", base64::encode(with_line(key_text, 1, line_of(key_text, 1).substr(0, 52))),
         good_signature, kInvalidEncoding},
        {"pubkey algorithm", base64::encode(with_line(key_text, 1, base64::encode(bad_key_algorithm))),
         good_signature, kInvalidEncoding},
        {"three lines", key_, base64::encode(text.substr(0, text.rfind('\n', text.size() - 2) + 1)), kInvalidEncoding},
        {"signature line 2 not Base64", key_, base64::encode(with_line(text, 1, "RUQ#")), kInvalidEncoding},
        {"signature line 2 wrong length", key_, base64::encode(with_line(text, 1, base64::encode(std::string(73, 'E')))), kInvalidEncoding},
        {"trusted comment prefix", key_, base64::encode(with_line(text, 2, "trusted comment:version:1.2.0")), kInvalidEncoding},
        {"trusted comment empty prefix only", key_, base64::encode(with_line(text, 2, "trusted comment:")), kInvalidEncoding},
        {"signature line 4 not Base64", key_, base64::encode(with_line(text, 3, "====")), kInvalidEncoding},
        {"signature line 4 wrong length", key_, base64::encode(with_line(text, 3, base64::encode(std::string(63, 'x')))), kInvalidEncoding},
        {"unsupported algorithm", key_, base64::encode(with_line(text, 1, base64::encode(unsupported))), kUnsupported},
        {"structure before algorithm", key_,
         base64::encode(with_line(with_line(text, 1, base64::encode(unsupported)), 3, "")), kInvalidEncoding},
        {"empty signature", key_, "", kInvalidEncoding},
    };
    for (const auto& c : cases) {
        // The announced version equals the signed one, so a case cannot fail on the version
        // binding instead of on its own fault.
        const auto result = prove(c.signature, "1.2.0", false, &c.pubkey);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().text, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace kestrune::updater
