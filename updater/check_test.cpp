/*
 * Runs check() against a loopback server that picks its answer by the request path, then compares
 * both the outcome and the paths that were asked. CheckTest::run builds the configuration from
 * JSON and fills in the current version, while the rest of context_ is the test's to change before
 * the call and stays changed afterwards. The server's request log grows for the length of a test,
 * so a loop over cases must look at its new tail. The HTTPS test stands apart, with servers and
 * certificates of its own.
 */
#include "updater/check.h"

#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"
#include "tests/support/versions.h"
#include "platform/program.h"
#include "src/build_values.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrune::updater {
namespace {

using nlohmann::json;
using testing::Connection;
using testing::LoopbackServer;
using testing::Request;

// A launcher of this build, and releases around it.
const std::string kCurrent{config::program_version()};
// Both neighbours are worked out from the build's own version, so the cases hold when it changes.
// They read kCurrent, which must therefore be defined above them in the same file.
const std::string kNext = testing::next_release(kCurrent);
const std::string kOlder = testing::previous_release(kCurrent);

// The version is pasted as given into the notes and the URL, a leading "v" included.
// windows-x86_64 is the sole platform, which the aarch64 case relies on to find no entry.
std::string manifest_for(const std::string& version) {
    return json{{"version", version},
                {"notes", "Notes for " + version},
                {"pub_date", "2024-05-01T12:00:00.5+02:00"},
                {"platforms", {{"windows-x86_64", {{"url", "https://dl.example.com/k-" + version + ".exe"}, {"signature", "sig"}}}}}}
        .dump();
}

// One server for every endpoint behaviour, chosen by the first path segment.
void release_server(Connection& connection, const Request& request) {
    const std::string& target = request.target;
    if (target.starts_with("/status/")) {
        // "/status/" is 8 characters long, so "/status/404" answers with 404.
        connection.send(testing::response(std::stoi(target.substr(8))));
    } else if (target == "/notjson") {
        connection.send(testing::response(200, "<html>not json</html>"));
    } else if (target == "/invalid") {
        // Proper JSON, but its version has no patch number, so the manifest is refused and not the
        // document.
        connection.send(testing::response(200, R"({"version": "1.2"})"));
    } else if (target == "/deep") {
        // The outer object is one level and the 128 arrays make it 129. The text is well formed,
        // so its depth is what the parser has to refuse.
        const int depth = 129;
        connection.send(testing::response(
            200, R"({"version": ")" + kNext + R"(", "x": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"));
    } else if (target == "/cut") {
        // Promises 1000 bytes and sends 12; the close below then cuts the body off after the head
        // has arrived.
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"version\": ");
    } else if (target == "/slow") {
        // Well past both the 1.5 second timeout and the 8 second bound of HonoursTheTimeout.
        connection.pause(std::chrono::seconds(10));
        connection.send(testing::response(200, manifest_for(kNext)));
    } else if (target.starts_with("/m/")) {
        // Whatever follows "/m/" is the version on offer, so a test picks the release through the
        // path.
        connection.send(testing::response(200, manifest_for(target.substr(3))));
    } else {
        // Any other path gets the next release, so addresses made from placeholders need no entry
        // of their own.
        connection.send(testing::response(200, manifest_for(kNext)));
    }
    connection.close();
}

class CheckTest : public ::testing::Test {
protected:
    Result<std::optional<Update>> run(const std::vector<std::string>& endpoints, const CheckOptions& options = {},
                                      bool allow_downgrades = false, const std::string& current = kCurrent) {
        UpdaterState state;
        // The loopback server speaks plain HTTP, hence the insecure transport setting.
        state.config = read_config(json{{"endpoints", endpoints},
                                        {"pubkey", "a2V5"},
                                        {"dangerousInsecureTransportProtocol", true},
                                        {"allowDowngrades", allow_downgrades},
                                        {"windows", {{"installMode", "quiet"}, {"installerArgs", {"/D=x"}}}}})
                           .value();
        // Written on every call, so a version passed to one run does not carry over to the next.
        context_.current_version = semver::parse(current).value();
        return check(state, options, context_);
    }
    std::string url(const std::string& path) const { return server_.url(path); }
    // Gives the targets of every request since the server started, not just those of the last run.
    std::vector<std::string> paths() const {
        std::vector<std::string> seen;
        for (const auto& request : server_.requests()) seen.push_back(request.target);
        return seen;
    }

    LoopbackServer server_{release_server};
    // Nothing listens on this port, so connecting fails before any answer and the failure is
    // Pending.
    const std::string unreachable_ = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/latest.json";
    // `os` and `arch` keep their defaults, which match the one platform in manifest_for.
    CheckContext context_{.installer = "nsis", .product_name = "Kestrune", .launcher_args = {"/opt/kestrune", "--x"}};
};

TEST_F(CheckTest, TriesEndpointsInOrderWithThePendingFailureRules) {
    // The cases hold pointers into this string, so it must outlive them and stay unchanged.
    const std::string transport = "error sending request for url (" + unreachable_ + "): ";
    // `asked` lists what the server saw, so unreachable_ never appears in it. The last cases
    // settle which failure is reported: /invalid and then unreachable_ gives the transport error,
    // because the later failure replaces the earlier, while /invalid and then a 404 keeps the
    // version error. /notjson, /cut and /deep stop the search with an endpoint still to go.
    const struct {
        std::vector<std::string> endpoints;
        const char* outcome;  // "update", "none" or the start of the error text
        std::vector<std::string> asked;
    } cases[] = {
        {{url("/status/404"), url("/m/" + kNext)}, "update", {"/status/404", "/m/" + kNext}},
        {{unreachable_, url("/status/500")}, transport.c_str(), {"/status/500"}},
        {{url("/invalid"), url("/m/" + kNext)}, "update", {"/invalid", "/m/" + kNext}},
        {{url("/status/204"), url("/m/" + kNext)}, "none", {"/status/204"}},
        {{unreachable_, url("/status/204")}, "none", {"/status/204"}},
        {{url("/notjson"), url("/m/" + kNext)}, "error decoding response body", {"/notjson"}},
        {{url("/cut"), url("/m/" + kNext)}, "error reading response body from url (", {"/cut"}},
        {{url("/deep"), url("/m/" + kNext)}, "error decoding response body", {"/deep"}},
        {{url("/status/404"), url("/status/500")}, "Could not fetch a valid release JSON from the remote",
         {"/status/404", "/status/500"}},
        {{unreachable_, url("/invalid")}, "unexpected end of input while parsing minor version number", {"/invalid"}},
        {{url("/invalid"), unreachable_}, transport.c_str(), {"/invalid"}},
        {{url("/invalid"), url("/status/404")}, "unexpected end of input while parsing minor version number",
         {"/invalid", "/status/404"}},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoints.front() + " then " + c.endpoints.back());
        const auto result = run(c.endpoints);
        const std::string outcome = c.outcome;
        if (outcome == "update") {
            // The message must look at `result` first, because error() may be read only from a
            // failed one.
            ASSERT_TRUE(result && *result) << (result ? "no update" : result.error().text);
        } else if (outcome == "none") {
            ASSERT_TRUE(result) << result.error().text;
            EXPECT_FALSE(*result);
        } else {
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().text.starts_with(outcome)) << result.error().text;
        }
        const auto all = paths();
        // Compares only what this case added to the log: the first case asks two paths, so the
        // second is compared from index 2 on.
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()), c.asked);
        seen = all.size();
    }
}

TEST_F(CheckTest, OffersNewerOrDifferentReleases) {
    // One patch release up, offered below as "v" and the version to show that the prefix does not
    // get in the way.
    auto patched = semver::parse(kCurrent).value();
    ++patched.patch;
    // The cases turn on version order: a build suffix such as "+2" ranks above the bare version,
    // and "-rc.1" ranks below its own release yet above an older one. Even with downgrades
    // allowed, the version already running is not offered.
    const struct {
        std::string release;
        bool allow_downgrades;
        bool offered;
    } cases[] = {
        {kCurrent, false, false},        {kCurrent + "+2", false, true},  {kOlder, false, false},
        {kOlder, true, true},            {kCurrent, true, false},         {kCurrent + "-rc.1", false, false},
        {kNext + "-rc.1", false, true},  {"v" + patched.text(), false, true}, {kCurrent + "+2", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release + (c.allow_downgrades ? " with downgrades" : ""));
        const auto result = run({url("/m/" + c.release)}, {}, c.allow_downgrades);
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(result->has_value(), c.offered);
    }
    // A release that is not offered needs no entry for this platform; an offered one does.
    context_.arch = "aarch64";
    // No aarch64 entry exists, yet this succeeds with no update, because the version is judged
    // before the platform is looked up.
    EXPECT_FALSE(run({url("/m/" + kCurrent)}).value());
    // The same gap is an error once the release is offered. The message lists the keys tried, the
    // one with the installer type first.
    const auto missing = run({url("/m/" + kNext)});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text,
              "None of the fallback platforms `[\"windows-aarch64-nsis\", \"windows-aarch64\"]` were found in the "
              "response `platforms` object");
}

TEST_F(CheckTest, BuildsTheUpdateRecord) {
    CheckOptions options;
    // Two spellings of one name: the record below keeps the first spelling with the last value.
    options.headers = {{"X-Channel", "beta"}, {"x-channel", "stable"}, {"X-Token", "t"}};
    options.target = "windows-x86_64";
    options.timeout = std::chrono::milliseconds(30000);
    const auto result = run({url("/m/v" + kNext + "+7")}, options);
    ASSERT_TRUE(result && *result) << (result ? "no update" : result.error().text);
    const Update& update = **result;
    EXPECT_EQ(update.current_version, kCurrent);
    // The parsed version loses its "v", while the notes and the URL keep it as the server pasted
    // it.
    EXPECT_EQ(update.version, kNext + "+7");
    // ".5" becomes 500,000,000 nanoseconds and "+02:00" becomes 120 minutes; the hour stays 12, so
    // the time is not converted to UTC.
    EXPECT_EQ(update.date, (rfc3339::DateTime{2024, 5, 1, 12, 0, 0, 500'000'000, 120}));
    EXPECT_EQ(update.body, "Notes for v" + kNext + "+7");
    EXPECT_EQ(update.download_url, "https://dl.example.com/k-v" + kNext + "+7.exe");
    EXPECT_EQ(update.signature, "sig");
    EXPECT_EQ(update.raw_json, json::parse(manifest_for("v" + kNext + "+7")));
    EXPECT_EQ(update.headers, (HeaderList{{"X-Channel", "stable"}, {"X-Token", "t"}}));
    // The options set 30 seconds for the check, and the record must not inherit them.
    EXPECT_EQ(update.timeout, std::nullopt);
    EXPECT_EQ(update.proxy, std::nullopt);
    EXPECT_EQ(update.target, "windows-x86_64");
    EXPECT_EQ(update.pubkeys, std::vector<std::string>{"a2V5"});
    EXPECT_EQ(update.extract_path, platform::program_path().value().parent_path());
    EXPECT_EQ(update.product_name, "Kestrune");
    EXPECT_EQ(update.install_mode, InstallMode::Quiet);
    EXPECT_EQ(update.installer_args, std::vector<std::string>{"/D=x"});
    EXPECT_EQ(update.launcher_args, (std::vector<std::string>{"/opt/kestrune", "--x"}));
    // check() does not set this field, so the record's own default is what shows here.
    EXPECT_TRUE(update.restart_after_install);

    const auto request = server_.requests().back();
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "quorvane/2.14.1");
    // Asks for all values of the name, so a second X-Channel on the wire would fail the
    // comparison.
    EXPECT_EQ(request.header_values("X-Channel"), std::vector<std::string>{"stable"});
}

TEST_F(CheckTest, SendsACallersAcceptUnchanged) {
    // The lower-case name matters: a lookup that minded case would miss it and add the default
    // Accept as well.
    ASSERT_TRUE(run({url("/m/" + kNext)}, {.headers = {{"accept", "application/vnd.kestrune+json; q=1"}}}));
    const auto request = server_.requests().back();
    EXPECT_EQ(request.header_values("Accept"), std::vector<std::string>{"application/vnd.kestrune+json; q=1"});
}

TEST_F(CheckTest, FillsPlaceholdersInPathAndQuery) {
    // Placeholders in the path arrive percent-encoded and those in the query raw, so one address
    // exercises both kinds of replacement.
    const auto endpoint = url("/{{current_version}}/{{target}}/{{arch}}/{{bundle_type}}") +
                          "?v={{current_version}}&t={{target}}&b={{bundle_type}}";
    ASSERT_TRUE(run({endpoint}, {}, false, "1.0.0+abc"));
    // The '+' of the version arrives as %2B in both places, and with no target set the OS name
    // stands in.
    EXPECT_EQ(server_.requests().back().target, "/1.0.0%2Babc/windows/x86_64/nsis?v=1.0.0%2Babc&t=windows&b=nsis");

    // With no installer type the placeholder becomes "unknown", and the option's target replaces
    // the OS name.
    context_.installer.reset();
    ASSERT_TRUE(run({endpoint}, {.target = "custom"}, false, "1.0.0-beta.1"));
    EXPECT_EQ(server_.requests().back().target, "/1.0.0-beta.1/custom/x86_64/unknown?v=1.0.0-beta.1&t=custom&b=unknown");
}

TEST_F(CheckTest, FailsBeforeAskingAnything) {
    const struct {
        std::vector<std::string> endpoints;
        CheckOptions options;
        const char* arch;
        const char* message;
    } cases[] = {
        {{url("/")}, {.headers = {{"Bad Name", "x"}}}, "x86_64", "invalid HTTP header name"},
        {{url("/")}, {.headers = {{"X-Ok", "line\nbreak"}}}, "x86_64", "failed to parse header value"},
        {{url("/")}, {.proxy = "127.0.0.1:8080"}, "x86_64", "relative URL without a base"},
        {{url("/")}, {.proxy = "ftp://127.0.0.1:21"}, "x86_64",
         "error building the HTTP client: unsupported proxy scheme `ftp`"},
        {{}, {}, "x86_64", "Updater does not have any endpoints set."},
        {{url("/")}, {}, "mips",
         "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`."},
        // A templated endpoint that no longer parses ends the check; the next one is not tried.
        {{"http://{{target}}.example/", url("/")}, {.target = "a b"}, "x86_64", "invalid domain character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Set for every case, or "mips" would stay in context_ for the case after it.
        context_.arch = c.arch;
        const auto result = run(c.endpoints, c.options);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, c.message);
    }
    // The log covers all the cases together, so one request from any of them would fail here.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CheckTest, HonoursTheTimeout) {
    const auto started = std::chrono::steady_clock::now();
    const auto result = run({url("/slow")}, {.timeout = std::chrono::milliseconds(1500)});
    ASSERT_FALSE(result);
    // Time runs out before a head arrives, so it counts as a sending failure. It is Pending, and
    // with no other endpoint it becomes the result.
    EXPECT_TRUE(result.error().text.starts_with("error sending request for url (" + url("/slow") + "): "))
        << result.error().text;
    // 8 seconds lies between the 1.5 second timeout and the server's 10 second pause: a slow
    // machine has room, but waiting for the answer would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

TEST(CheckHttps, TrustsTheConfiguredCaOnlyAndSendsOverHttps) {
    // Declared before the servers so that it is destroyed after them, as their certificate files
    // lie in it.
    testing::TempDir dir;
    const auto trusted = testing::make_test_pki(dir.path(), "trusted");
    const auto stranger = testing::make_test_pki(dir.path(), "stranger");
    // Makes the first CA the trusted one. The variable belongs to the whole process and must be
    // set before check() loads its certificates.
    setenv("SSL_CERT_FILE", trusted.ca_cert.c_str(), 1);
    LoopbackServer good(release_server, testing::TlsFiles{trusted.server_cert, trusted.server_key});
    LoopbackServer unknown(release_server, testing::TlsFiles{stranger.server_cert, stranger.server_key});

    UpdaterState state;
    // No insecure transport setting here, since both servers are reached over HTTPS.
    state.config = read_config(json{{"endpoints", {good.url("/m/" + kNext)}}, {"pubkey", "k"}}).value();
    const CheckContext context{.current_version = semver::parse(kCurrent).value(), .installer = "nsis"};
    const auto offered = check(state, {}, context);
    ASSERT_TRUE(offered && *offered) << (offered ? "no update" : offered.error().text);
    EXPECT_EQ((*offered)->version, kNext);

    // Nothing differs from the first check but the server, whose certificate comes from the CA
    // that is not trusted.
    state.config = read_config(json{{"endpoints", {unknown.url("/m/" + kNext)}}, {"pubkey", "k"}}).value();
    const auto refused = check(state, {}, context);
    // Comes before the assertions below, because a failed ASSERT leaves the test at once and later
    // tests would inherit the variable.
    unsetenv("SSL_CERT_FILE");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("error sending request for url (" + unknown.url("/m/" + kNext) + "): "))
        << refused.error().text;
    // The refusal falls in the TLS handshake, so no HTTP request may have reached the server.
    EXPECT_TRUE(unknown.requests().empty());
}

}  // namespace
}  // namespace kestrune::updater
