/*
 * Drives the bridge from JSON text to answer, with a real grant table and worker threads but no
 * window. The fixture builds a Bridge from the process facility and a small `probe` facility, and
 * call() sends one message and blocks until its first answer. Each test then compares values or
 * exact error texts, and counters show whether a handler or the application was reached. TearDown
 * destroys the bridge before it counts the answers, so the workers have finished by then. The last
 * test replaces the bridge and sends its messages directly, because it needs two calls open at
 * once.
 */
#include "src/shell/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "src/facilities/process/process.h"

namespace kestrune::shell {
namespace {

using nlohmann::json;
using permissions::OriginKind;

// Records what commands asked of the application instead of ending the test process.
class RecordingApp : public AppControl {
public:
    // The counters are atomic because handlers call these from worker threads while the test
    // thread reads them.
    void cleanup_before_exit() override { ++cleanups; }
    void request_exit(int code) override { exits.push_back(code); }
    void request_restart() override { ++restarts; }

    std::atomic<int> cleanups = 0;
    std::atomic<int> restarts = 0;
    std::vector<int> exits;
};

// Only the first reply's result is kept; `count` goes on counting so that a surplus reply shows
// up.
struct Answer {
    Result<json> result = nullptr;
    int count = 0;
};

// The real grant and the real process facility, plus a `probe` facility whose commands
// are granted to "main" the same way.
class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() {
        auto grant = permissions::main_window_grant(permissions::builtin_manifests());
        // The bridge keeps a reference to allowed_, not a copy, so entries added later, as the
        // last test does, are seen by it too.
        allowed_ = std::move(*grant);
        // A probe command missing from this list is refused by the grant, even if the facility had
        // a handler for it.
        for (const char* command : {"echo", "fails", "throws", "read", "store", "fetch"})
            allowed_[command_name("probe", command)].push_back({{"main"}, {}, OriginKind::Local});

        Facility probe{.name = "probe", .commands = {}, .setup = nullptr};
        // `echo`, `fails` and `throws` count their runs, which lets a test prove that a refused
        // message never got this far. `read`, `store` and `fetch` do not count.
        probe.commands.emplace_back("echo", [this](CommandContext& context) -> Result<json> {
            ++handler_runs_;
            return context.args.object();
        });
        probe.commands.emplace_back("fails", [this](CommandContext&) -> Result<json> {
            ++handler_runs_;
            return fail("the probe failed");
        });
        probe.commands.emplace_back("throws", [this](CommandContext&) -> Result<json> {
            ++handler_runs_;
            throw std::runtime_error("boom");
        });
        // Reads members the way the updater's commands do, in order.
        probe.commands.emplace_back("read", [](CommandContext& context) -> Result<json> {
            auto rid = context.args.required<std::uint32_t>("rid");
            if (!rid) return std::unexpected(rid.error());
            auto channel = context.args.required<Channel>("onEvent");
            if (!channel) return std::unexpected(channel.error());
            auto restart = context.args.optional<bool>("restartAfterInstall");
            if (!restart) return std::unexpected(restart.error());
            // An optional member that was absent or null comes back as JSON null, so the test can
            // tell it from false.
            return json{{"rid", *rid}, {"channel", channel->id()}, {"restart", restart->has_value() ? json(**restart) : json()}};
        });
        // `store` answers with the number of a new handle in the calling view's table, and `fetch`
        // turns such a number back into the text.
        probe.commands.emplace_back("store", [](CommandContext& context) -> Result<json> {
            return context.handles.add(std::make_shared<std::string>("record"));
        });
        probe.commands.emplace_back("fetch", [](CommandContext& context) -> Result<json> {
            auto rid = context.args.required<std::uint32_t>("rid");
            if (!rid) return std::unexpected(rid.error());
            auto record = context.handles.get<std::string>(*rid);
            if (!record) return std::unexpected(record.error());
            // The first star opens the Result, the second the pointer to the stored string.
            return **record;
        });
        std::vector<Facility> facilities;
        facilities.push_back(process::process_facility());
        facilities.push_back(std::move(probe));
        bridge_ = std::make_unique<Bridge>(allowed_, std::move(facilities), app_);
    }

    // Sends one message and waits for its answer; the answer count is checked once the
    // bridge's workers have finished, so a second answer would be seen.
    Answer call(std::string_view message, OriginKind origin = OriginKind::Local,
                const std::shared_ptr<WebViewState>& view = nullptr) {
        // Both are shared with the reply, so a second reply arriving after call() has returned
        // still writes to live memory.
        auto answer = std::make_shared<Answer>();
        auto done = std::make_shared<std::promise<void>>();
        auto first = done->get_future();
        bridge_->handle_message(view ? view : view_, origin, message, [answer, done](Result<json> result) {
            // Setting the promise twice would throw, so only the first reply does it. The result
            // is stored before set_value(), which makes it visible to the waiting thread.
            if (answer->count++ == 0) {
                answer->result = std::move(result);
                done->set_value();
            }
        });
        // The time limit turns a lost answer into a failed check instead of a test that hangs.
        EXPECT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // The caller gets a copy, while the shared original is kept so that TearDown can read its
        // final count.
        answers_.push_back(answer);
        return *answer;
    }

    // Carries no "channels" member; tests that announce channels or need malformed text write the
    // message themselves.
    static std::string message(const std::string& command, const json& args = json::object()) {
        return json{{"cmd", command}, {"args", args}}.dump();
    }

    void TearDown() override {
        bridge_.reset();  // joins the workers: any late second answer has happened by now
        for (const auto& answer : answers_) EXPECT_EQ(answer->count, 1);
    }

    // Declared before bridge_, as is app_, because the bridge refers to both. Members are
    // destroyed in reverse order, so the bridge goes first even without TearDown.
    permissions::AllowedCommandTable allowed_;
    RecordingApp app_;
    std::atomic<int> handler_runs_ = 0;
    // The label "main" is what the grants are matched against. The wake callback is empty, as
    // these tests only read a channel's id and send nothing through it.
    std::shared_ptr<WebViewState> view_ = std::make_shared<WebViewState>("main", nullptr);
    std::unique_ptr<Bridge> bridge_;
    std::vector<std::shared_ptr<Answer>> answers_;
};

TEST_F(BridgeTest, AdmittedCommandRunsAndAnswersItsValue) {
    // `echo` returns its whole argument object, so equality shows that the arguments passed
    // through the bridge unchanged.
    auto answer = call(message("plugin:probe|echo", {{"a", 1}}));
    ASSERT_TRUE(answer.result.has_value()) << answer.result.error().text;
    EXPECT_EQ(*answer.result, (json{{"a", 1}}));
}

TEST_F(BridgeTest, RefusalComesBeforeAnyHandlerRuns) {
    auto other_window = std::make_shared<WebViewState>("settings", nullptr);
    struct Case {
        std::string command;
        OriginKind origin;
        // Null stands for the fixture's own view, as in call().
        std::shared_ptr<WebViewState> view;
    };
    // `set_title` has no handler here, yet it must get the same text as the others. This pins the
    // grant check before the command lookup, which would answer "not found".
    const Case cases[] = {
        {"plugin:process|exit", OriginKind::Local, nullptr},   // known, but never granted
        {"plugin:probe|echo", OriginKind::Remote, nullptr},    // a document not from the assets
        {"plugin:process|restart", OriginKind::Remote, nullptr},
        {"plugin:probe|echo", OriginKind::Local, other_window},  // a window without the grant
        {"plugin:window|set_title", OriginKind::Local, nullptr},  // not in the table at all
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.command);
        auto answer = call(message(test.command, {{"code", 3}}), test.origin, test.view);
        // ASSERT and not EXPECT, because reading error() from a result that holds a value is
        // undefined.
        ASSERT_FALSE(answer.result.has_value());
        EXPECT_EQ(answer.result.error().text, "Command " + test.command + " not allowed by ACL");
    }
    // handler_runs_ covers the `echo` cases; the process commands do not touch it, so the
    // application's own records stand in for them.
    EXPECT_EQ(handler_runs_, 0);
    EXPECT_EQ(app_.restarts, 0);
    EXPECT_TRUE(app_.exits.empty());
}

TEST_F(BridgeTest, RestartIsAdmittedAndAsksForTheRelaunch) {
    auto answer = call(message("plugin:process|restart"));
    ASSERT_TRUE(answer.result.has_value()) << answer.result.error().text;
    EXPECT_EQ(*answer.result, json(nullptr));
    // The relaunch is only recorded by RecordingApp, which is why the test process lives on to
    // check it.
    EXPECT_EQ(app_.restarts, 1);
}

TEST_F(BridgeTest, ArgumentsAreReadInOrderWithTheBridgeTexts) {
    // The page announces channel 7 with this call; channel 8 it never made.
    auto announce = json{{"cmd", "plugin:probe|echo"}, {"args", json::object()}, {"channels", {7}}}.dump();
    // Registration lasts beyond the call that announced it: the cases below use channel 7 on the
    // same view without listing it again.
    ASSERT_TRUE(call(announce).result.has_value());

    struct Case {
        json args;
        std::string expected;  // empty: success
    };
    // The arguments are written out as text and parsed again, so the parser decides each number's
    // kind. 4294967296 arrives unsigned and is one above the uint32_t maximum of 4294967295, -1
    // arrives signed and is below 0, and 1.5 is no integer at all. A malformed channel text gets
    // the reference parser's error, which names no member, whereas the well-formed but unknown
    // channel 8 is reported against `onEvent`.
    const Case cases[] = {
        {json::object(), "command read missing required key rid"},
        {{{"rid", nullptr}}, "command read missing required key rid"},
        {{{"rid", "12"}}, "invalid args `rid` for command `read`: expected an unsigned 32-bit integer, found string \"12\""},
        {{{"rid", -1}}, "invalid args `rid` for command `read`: expected an unsigned 32-bit integer, found integer -1"},
        {{{"rid", 4294967296}}, "invalid args `rid` for command `read`: expected an unsigned 32-bit integer, found integer 4294967296"},
        {{{"rid", 1.5}}, "invalid args `rid` for command `read`: expected an unsigned 32-bit integer, found number 1.5"},
        {{{"rid", 1}}, "command read missing required key onEvent"},
        {{{"rid", 1}, {"onEvent", "__CHANNEL__:x"}}, "invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format"},
        {{{"rid", 1}, {"onEvent", "7"}}, "invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format"},
        {{{"rid", 1}, {"onEvent", 7}}, "invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format"},
        {{{"rid", 1}, {"onEvent", "__CHANNEL__:"}}, "invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format"},
        {{{"rid", 1}, {"onEvent", "__CHANNEL__:8"}}, "invalid args `onEvent` for command `read`: channel 8 does not belong to this page"},
        {{{"rid", 1}, {"onEvent", "__CHANNEL__:7"}, {"restartAfterInstall", "yes"}},
         "invalid args `restartAfterInstall` for command `read`: expected a boolean, found string \"yes\""},
        // The first fault in reading order wins.
        {{{"rid", "x"}, {"restartAfterInstall", "yes"}}, "invalid args `rid` for command `read`: expected an unsigned 32-bit integer, found string \"x\""},
        {{{"rid", 1}, {"onEvent", "__CHANNEL__:7"}, {"restartAfterInstall", nullptr}, {"extra", {1, 2}}}, ""},
    };
    for (const auto& test : cases) {
        // Names the failing case in the output, since all cases share the same checks.
        SCOPED_TRACE(test.args.dump());
        auto answer = call(message("plugin:probe|read", test.args));
        if (test.expected.empty()) {
            ASSERT_TRUE(answer.result.has_value()) << answer.result.error().text;
            // `extra` is ignored and the null `restartAfterInstall` reads as absent, so neither
            // makes the call fail.
            EXPECT_EQ(*answer.result, (json{{"rid", 1}, {"channel", 7}, {"restart", nullptr}}));
        } else {
            ASSERT_FALSE(answer.result.has_value());
            EXPECT_EQ(answer.result.error().text, test.expected);
        }
    }
}

TEST_F(BridgeTest, BadMessagesGetOneClearRejectionEach) {
    // 2 << 20 is 2097152 bytes of padding, inside the limit of 4194304. The 5 << 20 below is
    // 5242880 and over it before the rest of the message is counted.
    const std::string huge_args = json{{"cmd", "plugin:probe|echo"}, {"args", {{"pad", std::string(2 << 20, 'x')}}}}.dump();
    const std::string too_long = "{\"cmd\":\"plugin:probe|echo\",\"args\":{\"pad\":\"" + std::string(5 << 20, 'x') + "\"}}";
    // The message and its arguments are two levels; 1.5 million more once overflowed the stack.
    const auto nested = [](std::size_t levels) {
        // Written as raw text because building such a value and dumping it would itself recurse
        // once per level.
        return "{\"cmd\":\"plugin:probe|echo\",\"args\":{\"a\":" + std::string(levels, '[') + std::string(levels, ']') + "}}";
    };
    struct Case {
        std::string message;
        std::string expected;
    };
    // Order matters in some of these. `nothing` is not granted, so it gets the refusal, while the
    // channel fetch command is granted but has no handler here and gets "not found". 127 arrays
    // inside the two outer objects make 129 levels, one too many. 1.5 million arrays take 3000000
    // bytes of brackets, which stays under the size limit, so it is the depth check that must stop
    // them.
    const Case cases[] = {
        {"", "bridge message is not valid JSON"},
        {"{\"cmd\":", "bridge message is not valid JSON"},
        {"[\"plugin:probe|echo\"]", "bridge message names no command"},
        {"{\"args\":{}}", "bridge message names no command"},
        {"{\"cmd\":42}", "bridge message names no command"},
        {message("plugin:probe|nothing"), "Command plugin:probe|nothing not allowed by ACL"},
        {message(std::string(permissions::kChannelFetchCommand)), "command plugin:__channel__|fetch not found"},
        {"{\"cmd\":\"plugin:probe|echo\",\"args\":[1]}", "command echo expects an object of arguments, found an array"},
        {"{\"cmd\":\"plugin:probe|echo\",\"args\":\"rid\"}", "command echo expects an object of arguments, found string \"rid\""},
        {"{\"cmd\":\"plugin:probe|echo\",\"channels\":[\"1\"]}", "bridge message has an invalid channel list"},
        {"{\"cmd\":\"plugin:probe|echo\",\"channels\":{}}", "bridge message has an invalid channel list"},
        {too_long, "bridge message of " + std::to_string(too_long.size()) + " bytes exceeds the limit of 4194304 bytes"},
        {nested(kMaxMessageDepth - 1), "bridge message nests deeper than the limit of 128 levels"},
        {nested(1'500'000), "bridge message nests deeper than the limit of 128 levels"},
        {message("plugin:probe|fails"), "the probe failed"},
        {message("plugin:probe|throws"), "command plugin:probe|throws failed: boom"},
    };
    for (const auto& test : cases) {
        // Cut to 80 characters because some of these messages are megabytes long.
        SCOPED_TRACE(test.message.substr(0, 80));
        auto answer = call(test.message);
        ASSERT_FALSE(answer.result.has_value());
        EXPECT_EQ(answer.result.error().text, test.expected);
    }
    EXPECT_EQ(handler_runs_, 2);  // only `fails` and `throws` reached a handler

    // As deep as the limit allows is an ordinary call.
    auto deepest = call(nested(kMaxMessageDepth - 2));
    ASSERT_TRUE(deepest.result.has_value()) << deepest.result.error().text;
    // The echoed arguments are {"a": with 5 characters, 126 opening and 126 closing brackets and a
    // final brace: 5 + 252 + 1 = 258, the same as 2 * 126 + 6.
    EXPECT_EQ(deepest.result->dump().size(), 2 * std::size_t(kMaxMessageDepth - 2) + 6);

    // Megabytes within the limit are an ordinary call.
    auto big = call(huge_args);
    ASSERT_TRUE(big.result.has_value());
    // get_ref reads the string in place, without copying two megabytes.
    EXPECT_EQ((*big.result)["pad"].get_ref<const std::string&>().size(), std::size_t(2 << 20));
}

TEST_F(BridgeTest, HandlesAreClosedThroughResourcesClose) {
    auto stored = call(message("plugin:probe|store"));
    ASSERT_TRUE(stored.result.has_value());
    // The number is taken from the answer because the test relies on no particular first value.
    const auto rid = stored.result->get<std::uint32_t>();
    EXPECT_EQ(*call(message("plugin:probe|fetch", {{"rid", rid}})).result, json("record"));

    // Another view's table does not know the number.
    auto other = std::make_shared<WebViewState>("main", nullptr);
    // This view is also labelled "main", so it passes the grant, and the failure can only come
    // from its own, empty handle table.
    EXPECT_EQ(call(message("plugin:probe|fetch", {{"rid", rid}}), OriginKind::Local, other).result.error().text,
              invalid_resource_text(rid));

    EXPECT_EQ(*call(message("plugin:resources|close", {{"rid", rid}})).result, json(nullptr));
    // Closing twice is an error, not a silent success. The text is spelled out here, while the
    // fetch checks build theirs with invalid_resource_text().
    EXPECT_EQ(call(message("plugin:resources|close", {{"rid", rid}})).result.error().text,
              "The resource id " + std::to_string(rid) + " is invalid.");
    EXPECT_EQ(call(message("plugin:probe|fetch", {{"rid", rid}})).result.error().text, invalid_resource_text(rid));
    // The error uses the short name `close`, without the facility prefix.
    EXPECT_EQ(call(message("plugin:resources|close")).result.error().text, "command close missing required key rid");
}

TEST_F(BridgeTest, CommandsRunOffTheCallingThreadAndOverlap) {
    // Two calls that each wait for the other can only both finish if they run at once.
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    Facility meet{.name = "meet", .commands = {}, .setup = nullptr};
    meet.commands.emplace_back("here", [&](CommandContext&) -> Result<json> {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        // Waiting releases the mutex, which lets the other handler in. The second to arrive finds
        // the count already at 2 and does not wait. Were the calls run one after the other, the
        // first would give up after 10 seconds and answer "alone".
        if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 2; })) return fail("alone");
        return true;
    });
    allowed_["plugin:meet|here"].push_back({{"main"}, {}, OriginKind::Local});
    std::vector<Facility> facilities;
    facilities.push_back(std::move(meet));
    // The new bridge is built before the old one is destroyed, and it knows only `meet` and the
    // built-in `resources`, not `probe` or the process commands.
    bridge_ = std::make_unique<Bridge>(allowed_, std::move(facilities), app_);

    const auto caller = std::this_thread::get_id();
    std::atomic<int> on_caller = 0;
    std::promise<Result<json>> first, second;
    // Sent without call(), which would block on the first answer and so never send the second
    // message that the first handler waits for.
    bridge_->handle_message(view_, OriginKind::Local, message("plugin:meet|here"), [&](Result<json> result) {
        // The comparison adds 1 when the reply runs on the test's own thread. It comes before
        // set_value(), so both additions are done once both futures have been read.
        on_caller += std::this_thread::get_id() == caller;
        first.set_value(std::move(result));
    });
    bridge_->handle_message(view_, OriginKind::Local, message("plugin:meet|here"), [&](Result<json> result) {
        on_caller += std::this_thread::get_id() == caller;
        second.set_value(std::move(result));
    });
    EXPECT_EQ(*first.get_future().get(), json(true));
    EXPECT_EQ(*second.get_future().get(), json(true));
    EXPECT_EQ(on_caller, 0);
}

}  // namespace
}  // namespace kestrune::shell
