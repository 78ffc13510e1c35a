/*
 * Start-up is exercised without a window toolkit: FakeBackend runs a task queue as its loop and
 * records the windows and dialogs asked of it. The tests go from the parts to the whole: the
 * builder with a failing facility, open_windows() called directly, then a built application run
 * until its end callback receives the exit code. Failures are injected through the fake's runtime
 * and failing_label fields, which must be set before the windows are opened.
 */
#include "src/shell/application.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_main_loop.h"

namespace kestrune::shell {
namespace {

constexpr LocalOrigin kOrigin{"kestrune", "localhost"};

// A backend without a toolkit: its loop is a task queue, its windows are names in a list.
class FakeBackend final : public Backend, public testing::FakeMainLoop {
public:
    // The qualified name matters in these four forwarders: without it each would call itself.
    void run_loop() override { FakeMainLoop::run_loop(); }
    void quit_loop() override { FakeMainLoop::quit_loop(); }
    void post(std::function<void()> task) override { FakeMainLoop::post(std::move(task)); }
    void destroy_windows() override { FakeMainLoop::destroy_windows(); }

    const LocalOrigin& local_origin() const override { return kOrigin; }
    Result<void> probe_runtime() override { return runtime; }
    void show_missing_runtime_dialog() override { ++dialogs; }
    // A refused window is not recorded, so `windows` lists just those that were created, in order.
    Result<void> create_window(const config::WindowConfig& window) override {
        if (window.label == failing_label) return fail("the window system refused " + window.label);
        windows.push_back(window.label);
        return {};
    }

    // Success unless a test assigns a failure.
    Result<void> runtime;
    std::string failing_label;
    int dialogs = 0;
    std::vector<std::string> windows;
};

config::WindowConfig window(std::string label, bool create = true) {
    config::WindowConfig config;
    config.label = std::move(label);
    config.create = create;
    return config;
}

TEST(Builder, FacilitiesAreSetUpInOrderAndTheFirstFailureStopsTheBuild) {
    std::vector<std::string> order;
    auto facility = [&](std::string name, Result<void> outcome) {
        // The name and outcome are captured by value, because the setup runs after this helper has
        // returned; `order` is shared by all three facilities.
        return Facility{.name = name, .commands = {}, .setup = [&order, name, outcome](const AppContext& context) {
                            EXPECT_EQ(context.package.short_name, "kestrune");
                            order.push_back(name);
                            return outcome;
                        }};
    };
    Builder builder;
    builder.register_facility(facility("process", {}))
        .register_facility(facility("updater", fail("plugins.updater: unknown key")))
        .register_facility(facility("later", {}));

    auto context = build_app_context(std::nullopt);
    ASSERT_TRUE(context.has_value()) << context.error().text;
    bool backend_made = false;
    static bool* made = &backend_made;
    auto built = builder.build(
        std::move(*context),
        [](BackendParts) -> Result<std::unique_ptr<Backend>> {
            *made = true;
            return std::make_unique<FakeBackend>();
        },
        ProcessExit{});
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().text, "plugins.updater: unknown key");
    // The updater is listed because its setup records the name before returning its failure;
    // "later" is never reached.
    EXPECT_EQ(order, (std::vector<std::string>{"process", "updater"}));
    // Facilities are set up before the factory is called, so a failed setup leaves no backend
    // behind.
    EXPECT_FALSE(backend_made);
}

TEST(OpenWindows, ProbesTheRuntimeFirstThenCreatesTheMarkedWindowsInOrder) {
    struct Case {
        const char* name;
        Result<void> runtime;
        std::string failing_label;
        // Empty when the windows are expected to open without an error.
        std::optional<std::string> failure;
        std::vector<std::string> windows;
        int dialogs;
    };
    const std::string missing(kMissingRuntimeText);
    // The window lists leave out "third", which the loop adds for the row that succeeds.
    const Case cases[] = {
        {"all there", {}, "", std::nullopt, {"main", "second"}, 0},
        {"runtime missing: one dialog, no window", fail(missing), "", missing, {}, 1},
        {"a window fails: the ones after it are not made", {}, "second", "the window system refused second",
         {"main"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        backend.runtime = c.runtime;
        backend.failing_label = c.failing_label;
        // The same four windows for every row. "hidden" is not marked for creation and so appears
        // in no expected list.
        auto opened = open_windows(backend, {window("main"), window("hidden", false), window("second"),
                                             window("third")});
        if (c.failure) {
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error().text, *c.failure);
        } else {
            EXPECT_TRUE(opened.has_value());
        }
        // With nothing failing, the result is main, second, third. When "second" is refused, the
        // list stops at main, which shows that "third" was not attempted.
        std::vector<std::string> expected = c.windows;
        if (!c.failure) expected.push_back("third");
        EXPECT_EQ(backend.windows, expected);
        EXPECT_EQ(backend.dialogs, c.dialogs);
    }
}

// The whole path of a failed start: the loop's first turn opens the windows, the probe fails, the
// dialog is counted, the reason is printed and the exit code reaches the end callback.
TEST(Application, AWindowThatCannotBeOpenedEndsStartUpWith101AndOneLine) {
    auto context = build_app_context(std::nullopt);
    ASSERT_TRUE(context.has_value()) << context.error().text;
    static std::vector<int> ends;
    static FakeBackend* backend = nullptr;
    Builder builder;
    auto built = builder.build(
        std::move(*context),
        [](BackendParts) -> Result<std::unique_ptr<Backend>> {
            auto made = std::make_unique<FakeBackend>();
            made->runtime = fail(std::string(kMissingRuntimeText));
            // A plain pointer for looking at the fake afterwards; the application owns it, so it
            // is valid as long as `built` is.
            backend = made.get();
            return made;
        },
        ProcessExit{.relaunch = [] { return Result<void>{}; }, .end = [](int code) { ends.push_back(code); }});
    ASSERT_TRUE(built.has_value()) << built.error().text;

    ::testing::internal::CaptureStderr();
    (*built)->run();
    // The whole of standard error is compared, so a second line or a repeated report would fail
    // the test too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to setup app: Could not find the webview runtime, make sure it is installed\n");
    // The end callback records the code and returns instead of ending the process, which lets the
    // test carry on after run(). One element means it was called once.
    EXPECT_EQ(ends, std::vector<int>{kStartupFailureExitCode});
    EXPECT_EQ(backend->dialogs, 1);
    EXPECT_TRUE(backend->windows.empty());
}

}  // namespace
}  // namespace kestrune::shell
