// A build that requires signed manifests, against a real server and real minisign signatures:
// the check fetches MANIFEST.minisig beside the manifest and offers nothing unless it holds.
#include "updater/manifest_signature.h"

#include "lib/base64.h"
#include "tests/support/loopback_server.h"
#include "tests/support/minisign_fixture.h"
#include "updater/check.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <mutex>

namespace kestrune::updater {
namespace {

using nlohmann::json;

// Beyond 2262, where a 64-bit nanosecond clock ends, so the cases using it also cover the
// comparison in whole seconds.
constexpr const char* kFuture = "expires:2999-01-01T00:00:00Z";

// Runs the whole update check against a loopback server that answers from an in-memory file table.
// A test calls publish to fill the table and gets the endpoint back, then passes it to
// check_signed. The signing keys are shared by the suite, while the server and its files are new
// for each test.
class SignedManifestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_ = new testing::MinisignFixture();
        // Only this key's public half is kept, and check_signed trusts nothing else. "other" can
        // therefore make a well-formed signature that must still be refused.
        key_ = keys_->make_key("release");
        keys_->make_key("other");
    }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }

    // Serves the files of `files_` by path; anything else is 404.
    testing::LoopbackServer server_{[this](testing::Connection& connection, const testing::Request& request) {
        // The request handler and the test body both use `files_`, so each holds this mutex while
        // touching it.
        std::lock_guard lock(mutex_);
        const auto file = files_.find(request.target);
        connection.send(file == files_.end() ? testing::response(404) : testing::response(200, file->second));
    }};

    // Publishes a manifest of version 1.1.0 at /NAME/latest.json, and its signature beside it
    // made with `key` and `comment` (none when `key` is empty).
    std::string publish(const std::string& name, const std::string& key, const std::string& comment) {
        const std::string manifest =
            json{{"version", "1.1.0"},
                 {"platforms", {{"windows-x86_64", {{"url", "https://dl.example.com/setup.exe"}, {"signature", "c2ln"}}}}}}
                .dump();
        // publish("good", ...) stores "/good/latest.json" and "/good/latest.json.minisig", so
        // cases with different names cannot overwrite one another.
        const std::string path = "/" + name + "/latest.json";
        std::lock_guard lock(mutex_);
        files_[path] = manifest;
        // The signature covers the same string that is served, because the proof works on exact
        // bytes. With an empty key no entry is added, and the server answers 404 for the
        // signature.
        if (!key.empty()) files_[path + ".minisig"] = keys_->sign_text(keys_->write(name + ".json", manifest), key, false, comment);
        return server_.url(path);
    }

    Result<std::optional<Update>> check_signed(const std::string& endpoint) {
        // Each call starts from a new state, so one case cannot influence the next.
        UpdaterState state;
        state.config = read_config(json{{"endpoints", {endpoint}},
                                        {"pubkey", json::array({key_})},
                                        {"dangerousInsecureTransportProtocol", true},
                                        {"requireSignedManifest", true}})
                           .value();
        // The running version is older than the published 1.1.0, so a release is there to offer
        // and a refusal comes from the signature rules rather than from the version.
        const CheckContext context{.current_version = semver::parse("1.0.0").value(), .installer = "nsis"};
        return check(state, {}, context);
    }

    // Static because the suite's set-up and tear-down run without a fixture object.
    static inline testing::MinisignFixture* keys_ = nullptr;
    static inline std::string key_;
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
};

TEST_F(SignedManifestTest, OnlyAFreshSignatureByATrustedKeyOverTheBytesServedLetsAReleaseBeOffered) {
    // The expiry is the third TAB-separated field here, so the lookup has to pass over the two
    // before it.
    const std::string good = publish("good", "release", "timestamp:1\tfile:latest.json\t" + std::string(kFuture));
    const std::string missing = publish("missing", "", "");
    const std::string expired = publish("expired", "release", "timestamp:1\texpires:2020-01-01T00:00:00Z");
    // The expiry is valid, which leaves the untrusted key as the only reason to refuse.
    const std::string other_key = publish("other-key", "other", kFuture);
    const std::string no_expiry = publish("no-expiry", "release", "timestamp:1\tfile:latest.json");
    // February has no 30th day, so the field is found but its text cannot be read as a time.
    const std::string bad_expiry = publish("bad-expiry", "release", "expires:2027-02-30");
    std::string tampered = publish("tampered", "release", kFuture);
    {
        // The manifest changed after it was signed: one more space.
        std::lock_guard lock(mutex_);
        // A trailing space leaves the JSON valid and its meaning unchanged, so only the signature
        // check can notice the difference.
        files_["/tampered/latest.json"] += " ";
    }
    const std::string invalid = "The update manifest's signature is invalid: ";
    struct Case {
        const char* name;
        std::string endpoint;
        std::string expected;  // empty: 1.1.0 is offered
    };
    const Case cases[] = {
        {"good", good, ""},
        {"missing", missing, "The update manifest is not signed: " + server_.url("/missing/latest.json.minisig") +
                                 " answered 404 Not Found."},
        {"invalid (manifest changed after signing)", tampered, invalid + "The signature verification failed"},
        {"expired", expired,
         "The update manifest's signature expired at 2020-01-01T00:00:00Z; the server may be serving an old "
         "manifest, so no update is offered until it is signed again"},
        {"other key", other_key, invalid + "The signature was created with a different key than the one provided"},
        {"no expiry", no_expiry, invalid + "its trusted comment names no expiry (`expires:` and an RFC 3339 time)"},
        {"expiry not a time", bad_expiry,
         invalid + "its expiry `2027-02-30` is not an RFC 3339 time: the 'day' component could not be parsed"},
    };
    for (const auto& c : cases) {
        // There are three outcomes to tell apart: an error, success without an update, and success
        // with one. The inner optional may be read only after the outer result is known to hold a
        // value.
        const auto result = check_signed(c.endpoint);
        std::cout << "| " << c.name << " | " << (result ? (*result ? "offered " + (*result)->version : "no update")
                                                         : result.error().text)
                  << " |\n";
        if (c.expected.empty()) {
            // An ASSERT leaves the test at once, so the later cases do not run after a failure
            // here. It also guards the double dereference on the next line.
            ASSERT_TRUE(result && *result) << c.name << ": " << (result ? "no update" : result.error().text);
            EXPECT_EQ((*result)->version, "1.1.0");
        } else {
            // The error text may be read only once the result is known to be a failure.
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().text, c.expected) << c.name;
        }
    }
}

TEST_F(SignedManifestTest, ASignatureIsLookedForBesideThePathAndA204ProvesNothing) {
    // The suffix belongs to the path, so it goes before the "?" and the query follows unchanged.
    EXPECT_EQ(manifest_signature_url(url::parse("https://h/launcher/latest.json?v=1.0.0").value()),
              "https://h/launcher/latest.json.minisig?v=1.0.0");
    // A server that answers "no content" cannot freeze a launcher that requires signatures.
    testing::LoopbackServer empty([](testing::Connection& connection, const testing::Request&) {
        // This server gives the same empty answer for every path, so the check never receives a
        // manifest body.
        connection.send(testing::response(204));
    });
    const auto result = check_signed(empty.url("/latest.json"));
    ASSERT_FALSE(result);
    // The expected address has no ".minisig": the refusal is about the manifest's own answer, and
    // it must be an error rather than a quiet "no update".
    EXPECT_EQ(result.error().text, "The update manifest is not signed: " + empty.url("/latest.json") +
                                       " answered 204 No Content, which no signature can vouch for.");
}

}  // namespace
}  // namespace kestrune::updater
