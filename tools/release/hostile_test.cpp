// A release server that misbehaves on purpose, against the release tool built with short
// transfer limits (kestrune-release-short-limits: the launcher's own check, download and
// proof with the per-build bounds set to seconds). Every case runs in a fresh process, so
// its outcome, its message and its peak memory are its own, and it must leave nothing on
// disk. No time is asserted: a case that hangs is ended by CTest's limit.
#include "lib/base64.h"
#include "lib/transfer_limits.h"
#include "src/build_values.h"
#include "tests/support/hostile_server.h"
#include "tests/support/loopback_server.h"
#include "tests/support/minisign_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"
#include "tests/support/versions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>

namespace kestrune {
namespace {

using nlohmann::json;
using testing::Connection;
using testing::LoopbackServer;
using testing::Request;

// The bounds the short-limits tool is built with (tools/CMakeLists.txt gives the suite the same
// values), as its messages state them.
const std::string kStall = "the server sent less than " + describe_bytes(KESTRUNE_SHORT_STALL_BYTES) + " in " +
                           std::to_string(KESTRUNE_SHORT_STALL_SECONDS) + " s";
// These texts are compared with the tool's whole stderr, so a change in its wording or in how
// describe_bytes prints a size shows up as a failed case.
const std::string kNoConnection =
    "the connection was not set up within " + std::to_string(KESTRUNE_SHORT_CONNECT_SECONDS) + " s";
const std::string kManifestLimit = describe_bytes(KESTRUNE_SHORT_MANIFEST_MAX_BYTES);
constexpr std::uint64_t kInstallerLimit = KESTRUNE_SHORT_INSTALLER_MAX_BYTES;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// AddressSanitizer adds shadow memory and keeps freed blocks in quarantine (256 MiB by
// default), so under it a bound allows for that much more.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kSanitizerAllowance = 256 * kMiB + 64 * kMiB;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells through __has_feature, GCC through the macro tested above. The nested #if keeps the
// call away from compilers that have no __has_feature, where it would not parse.
constexpr std::uint64_t kSanitizerAllowance = 256 * kMiB + 64 * kMiB;
#else
constexpr std::uint64_t kSanitizerAllowance = 0;
#endif
#else
constexpr std::uint64_t kSanitizerAllowance = 0;
#endif

// The tool's default current version is this build's; the release it is shown is the next one, an
// unversioned signature is replayed under the one after that.
const std::string kNextRelease = testing::next_release(config::program_version());
// The `older` signature names this version while its manifest announces kNextRelease, so the two
// disagree.
const std::string kOlderRelease = testing::previous_release(kNextRelease);
const std::string kReplayed = testing::next_release(kNextRelease);
const std::string kInstaller = "MZ the " + kNextRelease + " installer";
// Blanks are allowed before a JSON value, so a manifest body made of them is not wrong however
// long it gets; it takes the size limit to end it.
const std::string kWhiteSpace(64 * 1024, ' ');

using ToolRun = testing::ProgramRun;

// One run of the tool and what must come of it. The case tables fill it by position in this order,
// so a new field belongs at the end, with a default.
struct Case {
    std::string name;
    std::vector<std::string> args;  // after the program name; "{OUT}" stands for the output file
    int exit_code = 1;
    std::string message;  // the whole of stderr, or its start when `prefix_only`
    // Set by the cases that break a connection early, where the text after the URL is left open.
    bool prefix_only = false;
    std::uint64_t max_rss = 96 * kMiB;
    std::map<std::string, std::string> env;
};

// Holds the servers, keys and certificates once for the whole suite and a scratch folder for each
// test. `handle` answers by path, manifest_for names the matching installer URL and signature, and
// run_cases starts the tool against them and judges the outcome. A new misbehaviour takes a branch
// in `handle` and a row in a test.
class HostileServerTest : public ::testing::Test {
protected:
    // The signatures and server pointers have to be in place before the first request, since
    // `handle` reads them on the servers' side without a lock. No request comes until a test runs
    // the tool.
    static void SetUpTestSuite() {
        keys_ = new testing::MinisignFixture();
        pubkey_ = keys_->make_key("release");
        keys_->make_key("other");
        pki_ = testing::make_test_pki(keys_->dir(), "hostile");
        const auto installer = keys_->write("setup.exe", kInstaller);
        // The sound signature: right key, right bytes, and the announced version in the trusted
        // comment. Each of the others below spoils one thing about it.
        const std::string good_text = keys_->sign_text(installer, "release", false, "timestamp:1\tversion:" + kNextRelease);
        // The next signature is cut from the same text. Its last newline is at size - 1, so the
        // search starts at size - 2 and finds the end of line three: for `a\nb\nc\nd\n`, 8
        // characters, it returns 5 and the first 6 are kept.
        signatures_["good"] = base64::encode(good_text);
        // The first three lines: the global signature is missing.
        signatures_["truncated"] = base64::encode(good_text.substr(0, good_text.rfind('\n', good_text.size() - 2) + 1));
        signatures_["older"] = keys_->sign(installer, "release", false, "version:" + kOlderRelease);
        signatures_["unversioned"] = keys_->sign(installer, "release", false, "timestamp:1\tfile:setup.exe");
        signatures_["other-key"] = keys_->sign(installer, "other", false, "version:" + kNextRelease);
        signatures_["wrong-bytes"] =
            keys_->sign(keys_->write("other.exe", "MZ another installer"), "release", false, "version:" + kNextRelease);

        // `handle` serves both the TLS and the plain server, so a path means the same on either.
        server_ = new LoopbackServer(handle, testing::TlsFiles{pki_.server_cert, pki_.server_key});
        plain_ = new LoopbackServer(handle);
        silent_ = new testing::SilentListener();
        old_tls_ = new LoopbackServer(
            [](Connection& connection, const Request&) { connection.send(testing::response(200, "{}")); },
            testing::TlsFiles{pki_.server_cert, pki_.server_key, TLS1_1_VERSION});

        // A permissive OpenSSL policy for the client, so that refusing TLS 1.1 is the
        // program's own doing and not the system's.
        permissive_conf_ = keys_->write("permissive.cnf",
                                        "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
                                        "[tls]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n");
    }
    static void TearDownTestSuite() {
        // The servers stop before keys_ goes, whose folder holds the certificate files they were
        // given.
        delete old_tls_;
        delete silent_;
        delete plain_;
        delete server_;
        delete keys_;
    }

    // /m/NAME answers a manifest request with the misbehaviour NAME; /d/NAME is a sound
    // manifest whose installer at /i/NAME misbehaves (or is signed in the way NAME says).
    static void handle(Connection& connection, const Request& request) {
        // The first matching branch answers, so the named /i/ paths have to stand before the
        // general /i/ branch, which serves the sound installer. A path with no branch gets 404.
        const std::string& target = request.target;
        const std::string head_200 = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
        if (target == "/m/endless") {
            // With no Content-Length the body lasts until the connection closes, so the client
            // learns its size only by counting. The 8 GiB offered are far more than the tool
            // should take before hanging up.
            connection.send(head_200 + "\r\n");
            testing::send_endless(connection, kWhiteSpace, std::uint64_t{8} << 30);
        } else if (target == "/m/endless-terabyte") {
            // Here the head declares 10^12 bytes, so the size can be refused from the head alone.
            connection.send(head_200 + "Content-Length: 1000000000000\r\n\r\n");
            testing::send_endless(connection, kWhiteSpace, std::uint64_t{8} << 30);
        } else if (target == "/m/100-mb") {
            connection.send(head_200 + "Content-Length: 104857600\r\n\r\n");
            testing::send_endless(connection, kWhiteSpace, 100 * kMiB);
        } else if (target == "/m/short") {
            connection.send(head_200 + "Content-Length: 1000\r\n\r\n{\"version\"");
            connection.close();
        } else if (target == "/m/invalid-length") {
            connection.send(head_200 + "Content-Length: 12a\r\n\r\n{}");
        } else if (target == "/m/stall-after-request") {
            // The pause is there to outlast the tool's stall limit; the tool has to end first,
            // with its own message.
            connection.pause(std::chrono::seconds(60));
        } else if (target == "/m/stall-mid-body") {
            connection.send(head_200 + "Content-Length: 5000\r\n\r\n{\"version\": \"" + kNextRelease + "\",");
            connection.pause(std::chrono::seconds(60));
        } else if (target == "/m/byte-a-second") {
            // The head is trickled too, as `testing::response` builds the whole answer in one
            // string. At a byte a second the tool gives up before the head is complete, which is
            // why the case expects a `sending` error and not a `reading` one.
            testing::trickle(connection, testing::response(200, "{}"), std::chrono::seconds(1));
        } else if (target == "/m/loop") {
            connection.send(testing::response(302, "", {{"Location", "/m/loop"}}));
        } else if (target == "/m/to-http") {
            // The target on the plain server would answer with a sound manifest, so it is the
            // refusal and not a dead link that ends the check.
            connection.send(testing::response(302, "", {{"Location", plain_->url("/d/good")}}));
        } else if (target == "/m/gzip") {
            // A manifest (of an older release) that a client decoding gzip unasked would read.
            static const std::string kGzip = from_hex(
                "1f8b0800000000000203ab562a4b2d2acecccf53b2525032d033d03354d251502a2dca01f1334a4a0a8aadf4f50d8dccf5"
                "c072fa1520d9e2ccf4bcc492d2a254909a0aa55a0071fc640244000000");
            connection.send(testing::response(200, kGzip, {{"Content-Encoding", "gzip"}}));
        } else if (target == "/m/huge-head") {
            connection.send(head_200);
            // A line is a little over 1000 bytes, so the 64 KiB limit is passed after about 65 of
            // the 2000. The loop stops once the client has hung up.
            for (int line = 0; line < 2000 && !connection.closed(); ++line) {
                connection.send("X-Filler-" + std::to_string(line) + ": " + std::string(1000, 'x') + "\r\n");
            }
            connection.send("Content-Length: 2\r\n\r\n{}");
        } else if (target == "/m/deep") {
            connection.send(testing::response(200, std::string(100000, '[') + std::string(100000, ']')));
        } else if (target == "/m/huge-json") {
            // At two bytes an element, 3 MiB make more than 1.5 million elements. The case expects
            // the manifest reader's message about the type, so the body has to fit under the
            // manifest limit.
            std::string array = "[0";
            while (array.size() < 3 * kMiB) array += ",0";
            connection.send(testing::response(200, array + "]"));
        } else if (target == "/m/invalid-utf8") {
            connection.send(testing::response(
                200, R"({"version":")" + kNextRelease + R"(","notes":"\xff\xfe","url":"https://127.0.0.1/s","signature":"x"})"));
        } else if (target == "/signed/endless/latest.json" || target == "/signed/stall/latest.json") {
            // The manifest itself is sound in both cases; the request for the signature beside it
            // is what goes wrong.
            connection.send(testing::response(200, manifest_for("good")));
        } else if (target == "/signed/endless/latest.json.minisig") {
            connection.send(head_200 + "\r\n");
            testing::send_endless(connection, kWhiteSpace, std::uint64_t{8} << 30);
        } else if (target == "/signed/stall/latest.json.minisig") {
            connection.pause(std::chrono::seconds(60));
        } else if (target.starts_with("/d/")) {
            connection.send(testing::response(200, manifest_for(target.substr(3))));
        } else if (target == "/i/endless") {
            connection.send(head_200 + "\r\n");
            testing::send_endless(connection, kWhiteSpace, std::uint64_t{8} << 30);
        } else if (target == "/i/endless-terabyte") {
            connection.send(head_200 + "Content-Length: 1000000000000\r\n\r\n");
            testing::send_endless(connection, kWhiteSpace, std::uint64_t{8} << 30);
        } else if (target == "/i/stall-mid-body") {
            connection.send(head_200 + "Content-Length: 100000\r\n\r\n" + kInstaller);
            connection.pause(std::chrono::seconds(60));
        } else if (target == "/i/short") {
            connection.send(head_200 + "Content-Length: 100000\r\n\r\n" + kInstaller);
            connection.close();
        } else if (target.starts_with("/i/") && resumable_cases().contains(target.substr(3))) {
            serve_resumable(connection, request, target.substr(3));
        } else if (target == "/i/to-http") {
            connection.send(testing::response(302, "", {{"Location", plain_->url("/i/good")}}));
        } else if (target.starts_with("/i/")) {
            connection.send(testing::response(200, kInstaller));
        } else {
            connection.send(testing::response(404));
        }
    }

    // Installers served with byte ranges and an ETag, whose first answer breaks off after a
    // few bytes; what the server does with the request for the rest is the case's own.
    static const std::set<std::string>& resumable_cases() {
        static const std::set<std::string> kCases{"resumed", "drops-every-connection", "lies-about-ranges",
                                                  "changed-between-requests", "ignores-if-range"};
        return kCases;
    }

    // Answers one request of a resumable case and records it. The lock is held from before the
    // first byte is sent until the answer is in the list, so a test that takes it after the tool
    // has exited reads a complete record.
    static void serve_resumable(Connection& connection, const Request& request, const std::string& name) {
        std::lock_guard lock(answers_mutex_);
        // An empty list marks the first request, and nothing clears the list afterwards. A name
        // can therefore serve just one case; a second one would not start with the answer meant to
        // come first.
        auto& answers = answers_[name];
        const auto range = request.header("Range");
        // `bytes=5-` becomes `5-`, of which stoull reads 5. Without a Range header the start is 0.
        const std::uint64_t from = range ? std::stoull(range->substr(std::string_view("bytes=").size())) : 0;
        // The file changes after the first answer: the ETag names the version served.
        const bool changes = name == "changed-between-requests" || name == "ignores-if-range";
        const bool second_version = changes && !answers.empty();
        // The changing cases begin with another file of 20 bytes, then switch to kInstaller, which
        // is what the manifest's signature covers; bytes of the old file kept in the output would
        // fail the proof.
        const std::string file = changes && !second_version ? std::string("MZ another installer") : kInstaller;
        const std::string etag = second_version ? "\"v2\"" : "\"v1\"";
        std::uint64_t first = from;
        int status = range ? 206 : 200;
        if (name == "lies-about-ranges" && range) first = 0;  // the whole file, labelled as a range
        // After a first answer tagged "v1" the tag is now "v2", so an If-Range naming "v1" no
        // longer holds and the new file is sent from 0. `ignores-if-range` skips this step and
        // answers a Range with a 206 out of the new file.
        if (name == "changed-between-requests" && range && request.header("If-Range") != etag) {
            status = 200;  // If-Range does not hold: the whole new file
            first = 0;
        }
        // The length and range below describe this whole body even when fewer bytes follow, so the
        // client can tell that an answer broke off.
        std::string body = file.substr(first);
        // The first answer, and every answer of the server that drops them all, break off early.
        const bool drop = answers.empty() || name == "drops-every-connection";
        // After five bytes the next request should ask for `bytes=5-`. With a version such as
        // 1.2.3 the installer is 22 bytes long, so the four dropped answers the test counts bring
        // 20 of them and do not complete it by chance.
        const std::size_t sent = drop ? std::min<std::size_t>(body.size(), 5) : body.size();
        std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 206 ? " Partial Content" : " OK") +
                           "\r\nConnection: close\r\nAccept-Ranges: bytes\r\nETag: " + etag +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        if (status == 206) {
            head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(file.size() - 1) + "/" +
                    std::to_string(file.size()) + "\r\n";
        }
        connection.send(head + "\r\n" + body.substr(0, sent));
        connection.close();
        answers.push_back((range ? *range : std::string("whole file")) + " → " + std::to_string(status) + " " +
                                 etag + ", " + std::to_string(sent) + " of " + std::to_string(body.size()) + " bytes");
    }

    // The manifest of case NAME: its installer at /i/NAME, signed as NAME says.
    static std::string manifest_for(const std::string& name) {
        const bool replay = name == "unversioned";
        // Names without a signature of their own, such as `endless`, get the sound one, so that it
        // is the transfer that goes wrong in them.
        const std::string signature = signatures_.contains(name) ? signatures_.at(name) : signatures_.at("good");
        // `over-http` has the manifest itself come over https and names an http URL in it, which
        // the tests expect to work; a redirect from https down to http is to be refused.
        const std::string url = name == "over-http" ? plain_->url("/i/good") : server_->url("/i/" + name);
        return json{{"version", replay ? kReplayed : kNextRelease},
                    {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", signature}}}}}}
            .dump();
    }

    static std::string from_hex(std::string_view hex) {
        std::string bytes;
        // Two digits make a byte: `1f8b` gives 0x1f and 0x8b. An odd digit at the end would be
        // left out.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        }
        return bytes;
    }

    static std::filesystem::path tool() { return testing::built_program("kestrune-release-short-limits"); }

    // The case's arguments with "{OUT}" replaced by `output`.
    static std::vector<std::string> tool_args(const std::vector<std::string>& args,
                                              const std::filesystem::path& output) {
        std::vector<std::string> with_output;
        for (const auto& arg : args) with_output.push_back(arg == "{OUT}" ? output.string() : arg);
        return with_output;
    }

    // The test CA trusted and a private temporary folder.
    std::map<std::string, std::string> tool_env() const {
        // OpenSSL reads SSL_CERT_FILE for its trusted certificates. TMPDIR points into the test's
        // own folder, so run_cases can see whether the tool left temporary files.
        return {{"SSL_CERT_FILE", pki_.ca_cert.string()}, {"TMPDIR", (scratch_ / "tmp").string()}};
    }

    // Runs the short-limits tool in its own process; the peak RSS is the child's own.
    ToolRun run_tool(const Case& c, const std::filesystem::path& output) {
        auto env = tool_env();
        // map::insert keeps entries that exist, so a case can add variables but not replace the CA
        // file or TMPDIR.
        env.insert(c.env.begin(), c.env.end());
        return testing::run_program(tool(), tool_args(c.args, output), env, scratch_.path());
    }

    // The folder has to exist before the tool runs, and is_empty in run_cases throws if it does
    // not.
    void SetUp() override { std::filesystem::create_directory(scratch_ / "tmp"); }

    // Runs every case and prints the table (case, outcome, message, peak memory).
    void run_cases(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const auto output = scratch_ / "installer.exe";
            const ToolRun run = run_tool(c, output);
            std::cout << "| " << c.name << " | exit " << run.exit_code << " | "
                      << run.err.substr(0, run.err.find('\n')) << " | " << run.peak_rss / kMiB << " MiB |\n";
            EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
            if (c.prefix_only) {
                EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
            } else {
                EXPECT_EQ(run.err, c.message);
            }
            EXPECT_LE(run.peak_rss, c.max_rss + kSanitizerAllowance);
            if (c.exit_code != 0) {
                EXPECT_FALSE(std::filesystem::exists(output));
            }
            // A successful download leaves its file, and the next failing case would otherwise
            // find it and be blamed. For `check` there is nothing to remove, which is no error.
            std::filesystem::remove(output);
            EXPECT_TRUE(std::filesystem::is_empty(scratch_ / "tmp"));
        }
    }

    // The two prefixes tell how far a request got: `sending` covers everything up to the complete
    // response head, `reading` the body. The cases rely on that difference, for example
    // stall-after-request against stall-mid-body.
    static std::string sending(const std::string& url) { return "error sending request for url (" + url + "): "; }
    static std::string reading(const std::string& url) { return "error reading response body from url (" + url + "): "; }
    static std::vector<std::string> check(const std::string& path) {
        return {"check", "--endpoint", server_->url(path)};
    }
    static std::vector<std::string> signed_check(const std::string& path) {
        return {"check", "--endpoint", server_->url(path), "--pubkey", pubkey_, "--require-signed-manifest"};
    }
    static std::vector<std::string> download(const std::string& name) {
        return {"download", "--endpoint", server_->url("/d/" + name), "--pubkey", pubkey_, "--output", "{OUT}",
                "--require-signed-version"};
    }

    testing::TempDir scratch_;
    // Static, because GoogleTest builds a new fixture object for each test while these are shared
    // by the suite. SetUpTestSuite creates what is held by pointer and TearDownTestSuite deletes
    // it.
    static inline testing::MinisignFixture* keys_ = nullptr;
    static inline std::string pubkey_;
    static inline std::map<std::string, std::string> signatures_;
    static inline testing::TestPki pki_;
    static inline LoopbackServer* server_ = nullptr;
    static inline LoopbackServer* plain_ = nullptr;
    static inline LoopbackServer* old_tls_ = nullptr;
    static inline testing::SilentListener* silent_ = nullptr;
    static inline std::filesystem::path permissive_conf_;
    static inline std::mutex answers_mutex_;
    static inline std::map<std::string, std::vector<std::string>> answers_;  // per resumable case
};

// Each case must end by itself with status 1 and keep to the default memory bound, whether the
// server sends too much, too little, too slowly or something that is no manifest. The size limit
// gives the same message with no length, a length of 10^12 and an honest one.
TEST_F(HostileServerTest, TheCheckEndsWithAMessageInBoundedMemory) {
    const std::string too_large = "the update manifest is larger than the limit of " + kManifestLimit + "\n";
    // The case with this URL expects the set-up message, not the stall one: the connection limit
    // still runs while the TLS handshake is unanswered.
    const std::string silent_url = "https://127.0.0.1:" + std::to_string(silent_->port()) + "/latest.json";
    run_cases({
        {"endless manifest body", check("/m/endless"), 1, reading(server_->url("/m/endless")) + too_large},
        {"endless manifest body, Content-Length 10^12", check("/m/endless-terabyte"), 1,
         reading(server_->url("/m/endless-terabyte")) + too_large},
        {"100 MB manifest", check("/m/100-mb"), 1, reading(server_->url("/m/100-mb")) + too_large},
        {"manifest shorter than its Content-Length", check("/m/short"), 1, reading(server_->url("/m/short")), true},
        {"invalid Content-Length", check("/m/invalid-length"), 1,
         sending(server_->url("/m/invalid-length")) + "invalid Content-Length `12a`\n"},
        {"stall before TLS", {"check", "--endpoint", silent_url}, 1,
         sending(silent_url) + kNoConnection + "\n"},
        {"stall after the request", check("/m/stall-after-request"), 1,
         sending(server_->url("/m/stall-after-request")) + kStall + "\n"},
        {"stall mid-body", check("/m/stall-mid-body"), 1, reading(server_->url("/m/stall-mid-body")) + kStall + "\n"},
        {"one byte a second", check("/m/byte-a-second"), 1, sending(server_->url("/m/byte-a-second")) + kStall + "\n"},
        {"redirect loop", check("/m/loop"), 1, "error following redirect for url (" + server_->url("/m/loop") + ")\n"},
        {"redirect from https to http", check("/m/to-http"), 1,
         "error following redirect for url (" + server_->url("/m/to-http") +
             "): a redirect from https to http is refused\n"},
        {"gzip body not asked for", check("/m/gzip"), 1, "error decoding response body\n"},
        {"2 MB of headers", check("/m/huge-head"), 1,
         sending(server_->url("/m/huge-head")) + "the response head is larger than the limit of 64 KiB\n"},
        {"JSON nested 100000 deep", check("/m/deep"), 1,
         "error decoding response body: it nests deeper than the limit of 128 levels\n"},
        {"3 MB JSON array", check("/m/huge-json"), 1, "invalid type: sequence, expected struct InnerRemoteRelease\n"},
        {"invalid UTF-8", check("/m/invalid-utf8"), 1, "error decoding response body\n"},
        {"endless manifest signature", signed_check("/signed/endless/latest.json"), 1,
         reading(server_->url("/signed/endless/latest.json.minisig")) +
             "the update manifest's signature is larger than the limit of " + kManifestLimit + "\n"},
        {"manifest signature that never comes", signed_check("/signed/stall/latest.json"), 1,
         sending(server_->url("/signed/stall/latest.json.minisig")) + kStall + "\n"},
    });
}

// The manifests here are sound in form, so the failures come from the installer's transfer or its
// proof. run_cases also checks that a failed download left no output file, even where all the
// bytes had arrived.
TEST_F(HostileServerTest, TheDownloadHoldsNoMoreThanItsLimitAndHandsOnNothingUnproven) {
    const std::string too_large = "the installer is larger than the limit of " + describe_bytes(kInstallerLimit) + "\n";
    const std::string version_error =
        "The update was signed for version " + kOlderRelease + " but the update endpoint announced version " + kNextRelease +
        ". The endpoint "
        "response may have been tampered with to force installing a different release.\n";
    const std::string unversioned_error =
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.\n";
    // An endless body without a length can be refused only once the limit is reached, so that case
    // may hold the limit and 64 MiB more. With a declared 10^12 bytes the default bound applies,
    // as nothing needs to be gathered first.
    const std::uint64_t held = kInstallerLimit + 64 * kMiB;
    run_cases({
        {"sound release", download("good"), 0, ""},
        {"installer named over http", download("over-http"), 0, ""},
        {"endless installer body", download("endless"), 1, too_large, false, held},
        {"endless installer body, Content-Length 10^12", download("endless-terabyte"), 1, too_large},
        {"installer stall mid-body", download("stall-mid-body"), 1,
         reading(server_->url("/i/stall-mid-body")) + kStall + "\n"},
        {"installer shorter than its Content-Length", download("short"), 1, reading(server_->url("/i/short")),
         true},
        {"installer redirect from https to http", download("to-http"), 1,
         "error following redirect for url (" + server_->url("/i/to-http") +
             "): a redirect from https to http is refused\n"},
        {"signature over other bytes", download("wrong-bytes"), 1, "The signature verification failed\n"},
        {"truncated signature", download("truncated"), 1, "Invalid encoding in minisign data\n"},
        {"signature from another key", download("other-key"), 1,
         "The signature was created with a different key than the one provided\n"},
        {"signature for another version", download("older"), 1, version_error},
        {"a later release announced over an unversioned older signature", download("unversioned"), 1, unversioned_error},
    });
}

TEST_F(HostileServerTest, ABrokenDownloadResumesOnlyWhereTheRestIsTheSameFile) {
    // The server is asked for the bytes from 5 on and answers 206 with the range from 0. Appending
    // that would repeat the first five bytes, so the download has to stop and quote the false
    // range.
    const std::string lie =
        "error reading response body from url (" + server_->url("/i/lies-about-ranges") +
        "): asked for the bytes from 5 on, the server answered with Content-Range `bytes 0-" +
        std::to_string(kInstaller.size() - 1) + "/" + std::to_string(kInstaller.size()) + "`\n";
    run_cases({
        {"connection drops once, the rest asked for", download("resumed"), 0, ""},
        {"server drops every connection", download("drops-every-connection"), 1,
         reading(server_->url("/i/drops-every-connection")), true},
        {"server lies about ranges", download("lies-about-ranges"), 1, lie},
        {"file changed between requests (If-Range holds it)", download("changed-between-requests"), 0, ""},
        {"file changed, server ignores If-Range", download("ignores-if-range"), 0, ""},
    });
    std::lock_guard lock(answers_mutex_);
    for (const auto& [name, answers] : answers_) {
        std::cout << name << ":\n";
        for (const auto& answer : answers) std::cout << "  " << answer << '\n';
    }
    // One request and kMaxResumes more, each with what came before.
    EXPECT_EQ(answers_["drops-every-connection"].size(), 4U);
    EXPECT_EQ(answers_["resumed"].size(), 2U);
    // The broken answer, the 206 whose ETag no longer fits, and one more. The old file starts with
    // `MZ an` and the new one with `MZ th`, so the five bytes already received cannot be kept.
    EXPECT_EQ(answers_["ignores-if-range"].size(), 3U);
}

TEST_F(HostileServerTest, AnInterruptedDownloadLeavesNothingBehind) {
    // The installer stops arriving after its first bytes, which are already in the hidden file
    // beside the output; the user interrupts the tool meanwhile.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string failure;
        const pid_t child = testing::start_program(
            tool(), tool_args(download("stall-mid-body"), scratch_ / "installer.exe"), tool_env(), actions, failure);
        posix_spawn_file_actions_destroy(&actions);
        // With a child of 0, going on would send the signal to the test's own process group.
        ASSERT_NE(child, 0) << failure;

        const auto written = [&] {
            std::error_code gone;  // the tool may remove the file meanwhile
            for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
                // On an error file_size returns the largest value, which is above 0, so `gone` has
                // to be tested after it.
                if (entry.path().extension() == ".part" && entry.file_size(gone) > 0 && !gone) return true;
            }
            return false;
        };
        // The bytes come right after the handshake; the wait is long for sanitizer builds under load.
        for (int wait = 0; wait < 2000 && !written(); ++wait) {
            // Up to 20 s in steps of 10 ms. The signal should come soon after the first bytes,
            // because the stall limit would otherwise end the tool with status 1.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // EXPECT and not ASSERT, so that the child is still signalled and waited for when no bytes
        // came.
        EXPECT_TRUE(written()) << "the first bytes never reached the file";
        ::kill(child, signal);
        testing::ProgramRun run;
        testing::wait_program(child, run);

        // The shell's convention for an end by signal: 130 for SIGINT, 143 for SIGTERM, 129 for
        // SIGHUP.
        EXPECT_EQ(run.exit_code, 128 + signal);
        std::vector<std::string> left;
        // Walks into `tmp` too, leaving out just the folder itself, so a file left in there
        // counts.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch_.path())) {
            if (entry.path().filename() != "tmp") left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

TEST_F(HostileServerTest, TlsOlderThanOneTwoIsRefusedEvenWhereTheSystemAllowsIt) {
    // The control: the system's own client, under the same permissive policy, does connect.
    const std::string command = "OPENSSL_CONF='" + permissive_conf_.string() + "' curl -sS -k -o /dev/null " +
                                old_tls_->url("/latest.json") + " 2>/dev/null";
    // If curl cannot connect either, the refusal below would prove nothing, so the test stops
    // here. `-k` leaves the certificate out of the question.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // OPENSSL_CONF is not among tool_env's entries, so the insert in run_tool lets it through. The
    // arguments hold no `{OUT}`, so the output path is not used.
    const ToolRun run = run_tool({.args = {"check", "--endpoint", old_tls_->url("/latest.json")},
                              .env = {{"OPENSSL_CONF", permissive_conf_.string()}}},
                             scratch_ / "unused");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.starts_with(sending(old_tls_->url("/latest.json")))) << run.err;
}

}  // namespace
}  // namespace kestrune
