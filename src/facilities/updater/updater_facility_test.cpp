/*
 * Drives the updater commands from a JSON message into the bridge to the answer or error that the
 * page would get. The fixture starts a loopback server, points the updater section at it, runs the
 * facility's setup and only then hands the facility to the bridge. Tests steer the outcome by
 * changing the manifest or the payload before a command fetches them. The calls of one test share
 * a single web view state, so a handle number from check can be passed to download or install.
 */
#include "src/facilities/updater/updater_facility.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "src/app_context.h"
#include "src/build_values.h"
#include "src/permissions.h"
#include "src/shell/bridge.h"
#include "tests/support/loopback_server.h"
#include "tests/support/minisign_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/versions.h"
#include "tests/support/zip_fixture.h"

namespace kestrune {
namespace {

using nlohmann::json;
using shell::OriginKind;

// Counts the clean-ups and restarts that the hand-off asks for. The counters are atomic, so a
// command may raise them on a thread other than the test's.
class RecordingApp : public shell::AppControl {
public:
    void cleanup_before_exit() override { ++cleanups; }
    void request_exit(int) override {}
    void request_restart() override { ++restarts; }
    std::atomic<int> cleanups = 0;
    std::atomic<int> restarts = 0;
};

// This build's version, and the release the server announces by default.
const std::string kCurrent{config::program_version()};
// Derived from the running version, so check still finds an update when the build's version
// changes. kCurrent stands earlier in this file and is therefore initialised first.
const std::string kRelease = testing::next_release(kCurrent);

// The real updater facility behind the real bridge, its endpoint a loopback server that
// announces whatever release the test sets, its key a fresh minisign key pair.
class UpdaterCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pubkey_ = minisign_.make_key("release");
        payload_ = minisign_.write("payload.bin", "these bytes are no installer");
        // The signature covers these exact bytes and names the announced release. A test that
        // replaces the payload has to sign again and put the new signature in the manifest.
        signature_ = minisign_.sign(payload_, "release", false, "version:" + kRelease);
        // The handler reads manifest_ and payload_ afresh for each request, so a test can change
        // them after SetUp. The server starts before the manifest is filled because the manifest
        // needs its address; nothing asks for it until a test makes a call.
        server_ = std::make_unique<testing::LoopbackServer>([this](testing::Connection& connection,
                                                                  const testing::Request& request) {
            if (request.target == "/latest.json") {
                connection.send(testing::response(200, manifest_.dump(), {{"Content-Type", "application/json"}}));
            } else if (request.target == "/payload.bin") {
                // Two pieces, so the channel sees two Progress messages.
                const std::string bytes = testing::read_file(payload_);
                // Content-Length gives the whole size although only the first 10 bytes follow. For
                // the default payload that is 28: 10 now and 18 after the pause.
                connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
                                "\r\nConnection: close\r\n\r\n" + bytes.substr(0, 10));
                // Without the pause both pieces could arrive in one read and be reported as a
                // single Progress message.
                connection.pause(std::chrono::milliseconds(50));
                connection.send(bytes.substr(10));
            } else {
                connection.send(testing::response(404));
            }
        });
        // The leading "v" is deliberate: check must answer the version without it. The fraction
        // .500 likewise tests how the date is written back.
        manifest_ = {{"version", "v" + kRelease},
                     {"notes", "New ridge paths"},
                     {"pub_date", "2026-12-01T10:00:00.500+01:00"},
                     {"platforms",
                      {{"windows-x86_64",
                        {{"url", server_->url("/payload.bin")}, {"signature", signature_}}}}}};

        auto context = build_app_context(std::nullopt);
        ASSERT_TRUE(context) << context.error().text;
        context_ = std::make_unique<AppContext>(std::move(*context));
        // This must come before setup, which parses the section once into the context that check
        // uses; a later change to the plugins map would not reach this facility.
        context_->config.plugins["updater"] = json{{"endpoints", {server_->url("/latest.json")}},
                                                   {"pubkey", pubkey_},
                                                   {"dangerousInsecureTransportProtocol", true}}
                                                  .dump();
        auto facility = updater_facility();
        // The handler for check shares its context with setup, so what is read here stays visible
        // after the facility is moved into the bridge.
        auto setup = facility.setup(*context_);
        ASSERT_TRUE(setup) << setup.error().text;
        std::vector<shell::Facility> facilities;
        facilities.push_back(std::move(facility));
        bridge_ = std::make_unique<shell::Bridge>(context_->allowed_commands, std::move(facilities), app_);
    }

    // Sends one command as the page would and waits for its answer. Numbers in `channels` belong
    // to the `__CHANNEL__:ID` strings in `args`.
    Result<json> call(const std::string& command, const json& args, const json& channels = json::array()) {
        std::promise<Result<json>> answer;
        auto future = answer.get_future();
        json message{{"cmd", "plugin:updater|" + command}, {"args", args}, {"channels", channels}};
        bridge_->handle_message(view_, OriginKind::Local, message.dump(),
                                [&answer](Result<shell::CommandResult> result) {
                                    // Going through text gives a plain json value, which sorts its
                                    // members by name. The order of an answer's members is lost
                                    // here, so the test for it reads the raw text.
                                    if (result) answer.set_value(json::parse(result->dump()));
                                    else answer.set_value(std::unexpected(result.error()));
                                });
        // A command that never answers becomes a failure after 30 seconds instead of blocking the
        // test run.
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer");
        return future.get();
    }

    // The channel messages queued for the page, as the page would read them.
    std::vector<std::string> channel_messages() {
        std::vector<std::string> messages;
        // Only the text is kept, so messages of different channels cannot be told apart in the
        // result.
        for (auto& delivery : view_->channels->take()) messages.push_back(delivery.message);
        return messages;
    }

    testing::MinisignFixture minisign_;
    std::string pubkey_;
    std::filesystem::path payload_;
    std::string signature_;
    json manifest_;
    // Declared after manifest_ and payload_, so it is destroyed before the members its handler
    // reads.
    std::unique_ptr<testing::LoopbackServer> server_;
    std::unique_ptr<AppContext> context_;
    RecordingApp app_;
    std::shared_ptr<shell::WebViewState> view_ = std::make_shared<shell::WebViewState>("main", nullptr);
    // Declared last and so destroyed first, while the application and the view it works with still
    // exist.
    std::unique_ptr<shell::Bridge> bridge_;
};

TEST_F(UpdaterCommandsTest, CheckAnswersTheMetadataInItsOrderAndKeepsTheUpdate) {
    auto first = call("check", json::object());
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ((*first)["currentVersion"], kCurrent);
    EXPECT_EQ((*first)["version"], kRelease);
    // The trailing zeros of .500 are dropped, while the +01:00 offset is kept rather than
    // converted to UTC.
    EXPECT_EQ((*first)["date"], "2026-12-01T10:00:00.5+01:00");
    EXPECT_EQ((*first)["body"], "New ridge paths");
    EXPECT_EQ((*first)["rawJson"], manifest_);

    auto second = call("check", json::object());
    ASSERT_TRUE(second) << second.error().text;
    // Each check stores its own update, even for the same release, so two checks leave two
    // handles.
    EXPECT_NE((*first)["rid"], (*second)["rid"]);
    EXPECT_EQ(view_->handles.size(), 2u);
}

TEST_F(UpdaterCommandsTest, MetadataTextKeepsTheDocumentedMemberOrder) {
    std::promise<std::string> answer;
    auto future = answer.get_future();
    // Bypasses call(), whose parsing would sort the members.
    bridge_->handle_message(view_, OriginKind::Local, R"({"cmd":"plugin:updater|check","args":{}})",
                            [&answer](Result<shell::CommandResult> result) {
                                answer.set_value(result ? result->dump() : result.error().text);
                            });
    const std::string text = future.get();
    const std::vector<std::string> order{"\"rid\"", "\"currentVersion\"", "\"version\"", "\"date\"", "\"body\"",
                                         "\"rawJson\""};
    std::size_t at = 0;
    for (const auto& member : order) {
        // Each search starts at the previous match, so a member that comes too early is not found.
        // The quotes matter: "version" with its opening quote cannot match inside
        // "currentVersion".
        auto found = text.find(member, at);
        ASSERT_NE(found, std::string::npos) << member << " out of order in " << text;
        at = found;
    }
}

TEST_F(UpdaterCommandsTest, NoNewerReleaseAnswersNullAndStoresNothing) {
    // Announces the running version itself, the boundary case: equal is not newer.
    manifest_["version"] = kCurrent;
    auto answer = call("check", json::object());
    ASSERT_TRUE(answer) << answer.error().text;
    // Having no update is a successful answer of null, not an error.
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(view_->handles.size(), 0u);
}

TEST_F(UpdaterCommandsTest, DownloadAndInstallReportsProgressThenHandsOff) {
    auto update = call("check", json::object());
    ASSERT_TRUE(update) << update.error().text;
    const auto rid = (*update)["rid"];

    // The payload is proven (right key, right version) but is no installer, so the hand-off
    // refuses it and the launcher keeps running.
    auto answer = call("download_and_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}}, json::array({7}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "invalid updater binary format");

    const auto size = std::filesystem::file_size(payload_);
    const std::vector<std::string> expected{
        R"({"event":"Started","data":{"contentLength":)" + std::to_string(size) + "}}",
        R"({"event":"Progress","data":{"chunkLength":10}})",
        R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(size - 10) + "}}",
        R"({"event":"Finished"})",
    };
    // The whole sequence is compared, so order counts too: Started with 28, Progress with 10 and
    // 18, then Finished. The 10 must match the split in the server's handler.
    EXPECT_EQ(channel_messages(), expected);
    EXPECT_EQ(app_.cleanups, 0);  // nothing was launched, so nothing was cleaned up
    EXPECT_EQ(app_.restarts, 0);
}

#ifndef _WIN32
// The opposite of the refused payload above: here the windows are already cleaned up when the
// start fails, so the hand-off must report the error and ask for a restart.
TEST_F(UpdaterCommandsTest, AFailedStartAfterTheCleanUpBringsTheLauncherBack) {
    // A proven archive whose installer cannot be started: its execute bit is missing.
    const auto zip = testing::make_zip({{"setup.exe", "MZ", AE_IFREG, "", 0644}});
    payload_ = minisign_.write("payload.bin", std::string(zip.begin(), zip.end()));
    signature_ = minisign_.sign(payload_, "release", false, "version:" + kRelease);
    manifest_["platforms"]["windows-x86_64"]["signature"] = signature_;
    testing::TempDir temp;
    const char* saved = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the text that getenv returned.
    const std::string saved_tmpdir = saved ? saved : "";
    setenv("TMPDIR", temp.path().c_str(), 1);

    auto update = call("check", json::object());
    ASSERT_TRUE(update) << update.error().text;
    ::testing::internal::CaptureStderr();
    auto answer = call("download_and_install", {{"rid", (*update)["rid"]}, {"onEvent", "__CHANNEL__:1"}},
                       json::array({1}));
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Restored before the assertions, because a failing ASSERT leaves the test at once and would
    // leak the changed variable into later tests.
    saved ? setenv("TMPDIR", saved_tmpdir.c_str(), 1) : unsetenv("TMPDIR");

    ASSERT_FALSE(answer);
    EXPECT_EQ(app_.cleanups, 1);
    EXPECT_EQ(app_.restarts, 1);
    // With no window left, standard error carries the same text as the answer.
    EXPECT_EQ(said, "error while running Kestrune: " + answer.error().text + "\n");
}
#endif

TEST_F(UpdaterCommandsTest, DownloadKeepsProvenBytesBehindTheirOwnHandle) {
    auto update = call("check", json::object());
    ASSERT_TRUE(update) << update.error().text;
    const auto rid = (*update)["rid"].get<std::uint32_t>();

    auto bytes = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:1"}}, json::array({1}));
    ASSERT_TRUE(bytes) << bytes.error().text;
    auto again = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:2"}}, json::array({2}));
    ASSERT_TRUE(again) << again.error().text;
    // The same payload downloaded twice is stored as two records.
    EXPECT_NE(*bytes, *again);

    // The handle table tells the two kinds of record apart.
    auto swapped = call("install", {{"updateRid", *bytes}, {"bytesRid", rid}});
    ASSERT_FALSE(swapped);
    // The message names the bytes' number because install looks up updateRid first.
    EXPECT_EQ(swapped.error().text, "The resource id " + bytes->dump() + " is invalid.");

    // install proves the bytes again, then refuses them as an installer: both handles stay.
    auto install = call("install", {{"updateRid", rid}, {"bytesRid", *bytes}});
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error().text, "invalid updater binary format");
    // One update and two downloads; the failed installs removed none of them.
    EXPECT_EQ(view_->handles.size(), 3u);
}

TEST_F(UpdaterCommandsTest, BadArgumentsAreRefusedBeforeAnythingIsFetched) {
    auto update = call("check", json::object());
    ASSERT_TRUE(update) << update.error().text;
    const auto rid = (*update)["rid"].get<std::uint32_t>();
    // Taken after the check, whose own manifest request must not count.
    const auto requests_before = server_->requests().size();

    struct Case {
        std::string command;
        json args;
        std::string text;
    };
    // Each case has one fault, with the arguments read before it left valid so that its own error
    // is the one reported. "Bad Name" and "a\nb" are well-formed pairs of strings, so they pass
    // the reading of the list and fail in the later header check.
    const Case cases[] = {
        {"download_and_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:3"}, {"restartAfterInstall", "yes"}},
         "invalid args `restartAfterInstall` for command `download_and_install`: expected a boolean, found string "
         "\"yes\""},
        {"download", {{"onEvent", "__CHANNEL__:3"}}, "command download missing required key rid"},
        {"download", {{"rid", rid}, {"onEvent", "3"}},
         "invalid channel value `3`, expected a string in the `__CHANNEL__:ID` format"},
        {"download", {{"rid", rid}, {"onEvent", "__CHANNEL__:3"}, {"headers", json::array({json::array({"Accept"})})}},
         "invalid args `headers` for command `download`: expected a [name, value] pair of strings, found an array"},
        {"download", {{"rid", rid}, {"onEvent", "__CHANNEL__:3"}, {"headers", json::array({json::array({"Bad Name", "x"})})}},
         "invalid HTTP header name"},
        {"download", {{"rid", rid + 1}, {"onEvent", "__CHANNEL__:3"}},
         "The resource id " + std::to_string(rid + 1) + " is invalid."},
        {"check", {{"headers", json::array({json::array({"X-Trace", "a\nb"})})}}, "failed to parse header value"},
    };
    for (const auto& test : cases) {
        auto answer = call(test.command, test.args, json::array({3}));
        ASSERT_FALSE(answer) << test.command << " " << test.args.dump();
        EXPECT_EQ(answer.error().text, test.text) << test.args.dump();
    }
    // An unchanged count shows that no case, the faulty check included, reached the server.
    EXPECT_EQ(server_->requests().size(), requests_before);
}

// Uses a new facility, so the failing setup does not touch the one in the bridge. The section is
// valid JSON but has no key, and the error must name both the section and the missing field.
TEST_F(UpdaterCommandsTest, ASectionThatDoesNotReadStopsStartUp) {
    context_->config.plugins["updater"] = R"({"endpoints": ["https://example.invalid/latest.json"]})";
    auto setup = updater_facility().setup(*context_);
    ASSERT_FALSE(setup);
    EXPECT_NE(setup.error().text.find("plugins.updater"), std::string::npos) << setup.error().text;
    EXPECT_NE(setup.error().text.find("missing field `pubkey`"), std::string::npos) << setup.error().text;
}

}  // namespace
}  // namespace kestrune
