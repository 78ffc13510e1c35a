/*
 * Drives Lifecycle with a fake main loop and with exit functions that only record, so the end of
 * the process becomes entries in an Outcome. Requests come from the loop's first turn, from worker
 * threads or before the loop runs. The tests then compare the exit codes, the number of relaunches
 * and the thread on which the windows were destroyed.
 */
#include "src/shell/lifecycle.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/fake_main_loop.h"

namespace kestrune::shell {
namespace {

using FakeLoop = testing::FakeMainLoop;

// Guarded because a request made without a running loop reaches the recorders on the requesting
// thread. The tests read the fields without the lock, after joining their threads.
struct Outcome {
    std::mutex mutex;
    std::vector<int> ends;
    int relaunches = 0;
    std::optional<Error> relaunch_error;
};

// The lambdas keep a reference, so the Outcome must outlive the Lifecycle; each test declares it
// first.
ProcessExit recorder(Outcome& outcome) {
    return ProcessExit{
        .relaunch =
            [&outcome]() -> Result<void> {
                std::lock_guard lock(outcome.mutex);
                ++outcome.relaunches;
                if (outcome.relaunch_error) return std::unexpected(*outcome.relaunch_error);
                return {};
            },
        .end =
            [&outcome](int code) {
                std::lock_guard lock(outcome.mutex);
                outcome.ends.push_back(code);
            },
    };
}

TEST(Lifecycle, EndsTheLoopWithTheRequestedCodeAndCleansUpOnceOnTheMainThread) {
    struct Case {
        const char* name;
        std::function<void(Lifecycle&)> request;
        int code;
        int relaunches;
    };
    // `code` is what reaches the end function, not what was requested: a restart stores
    // kRestartExitCode, yet finish() ends with 0 once the relaunch has succeeded.
    const Case cases[] = {
        {"exit", [](Lifecycle& life) { life.request_exit(3); }, 3, 0},
        {"restart", [](Lifecycle& life) { life.request_restart(); }, 0, 1},
        {"last window closed by the user", [](Lifecycle& life) { life.last_window_closed(); }, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLoop loop;
        Outcome outcome;
        Lifecycle life(recorder(outcome));
        std::thread::id first_turn_on;
        // The worker is joined inside the first turn, so this would hang if a request waited for
        // the main thread; end_loop() only sets its fields and calls quit_loop().
        life.run(loop, [&] {
            first_turn_on = std::this_thread::get_id();
            // From a worker, as a command would.
            std::thread([&] { c.request(life); }).join();
        });
        EXPECT_EQ(first_turn_on, std::this_thread::get_id());
        EXPECT_EQ(loop.quits, 1);
        EXPECT_EQ(outcome.ends, std::vector<int>{c.code});
        EXPECT_EQ(outcome.relaunches, c.relaunches);
        ASSERT_EQ(loop.destroyed_on.size(), 1u);
        EXPECT_EQ(loop.destroyed_on.front(), std::this_thread::get_id());
    }
}

TEST(Lifecycle, ARestartRequestedBeforeTheLoopRunsHappensAtOnceWithoutWindows) {
    FakeLoop loop;
    Outcome outcome;
    Lifecycle life(recorder(outcome));
    // run() was never called, so end_loop() goes straight to finish() on this worker, and the
    // clean-up returns early because it is off the main thread with no loop running.
    std::thread([&] { life.request_restart(); }).join();
    // Carried out on the requesting thread: relaunched and ended, no windows to touch from there.
    EXPECT_EQ(outcome.relaunches, 1);
    EXPECT_EQ(outcome.ends, std::vector<int>{0});
    EXPECT_TRUE(loop.destroyed_on.empty());
    EXPECT_EQ(loop.runs, 0);
}

TEST(Lifecycle, TwoRequestsRacingFromTwoThreadsEndTheLoopOnce) {
    // Repeated so that either thread gets a chance to win. end_loop() checks and sets `ending_`
    // under the mutex, so the loser changes neither the code nor the restart flag.
    for (int round = 0; round < 200; ++round) {
        FakeLoop loop;
        Outcome outcome;
        Lifecycle life(recorder(outcome));
        life.run(loop, [&] {
            std::thread a([&] { life.request_exit(7); });
            std::thread b([&] { life.request_restart(); });
            a.join();
            b.join();
        });
        ASSERT_EQ(loop.quits, 1);
        ASSERT_EQ(outcome.ends.size(), 1u);
        ASSERT_EQ(loop.destroyed_on.size(), 1u);
        // Whichever came first decides: exit 7 without a relaunch, or a restart ending with 0.
        if (outcome.relaunches == 0)
            ASSERT_EQ(outcome.ends.front(), 7);
        else
            ASSERT_EQ(outcome.ends.front(), 0);
    }
}

TEST(Lifecycle, CleanupFromAWorkerRunsOnTheMainThreadAndItsWindowsDoNotEndTheLoop) {
    FakeLoop loop;
    Outcome outcome;
    Lifecycle life(recorder(outcome));
    // A backend reports the last window gone while the clean-up destroys it.
    loop.on_destroy = [&] { life.last_window_closed(); };
    bool cleaned_before_exit = false;
    std::thread worker;
    life.run(loop, [&] {
        // Not joined inside the turn: cleanup_before_exit() posts the destruction to the main
        // thread and waits up to five seconds for it, so a join here would block the loop until
        // that wait ran out.
        worker = std::thread([&] {
            life.cleanup_before_exit();
            cleaned_before_exit = loop.destroyed_on.size() == 1;
            life.cleanup_before_exit();  // a second call does nothing
            // Needed to end the loop, since `cleaning_` is set before the windows are destroyed
            // and last_window_closed() therefore ignores the report.
            life.request_exit(0);        // what an installer hand-off does next
        });
    });
    worker.join();
    EXPECT_TRUE(cleaned_before_exit);
    // The clean-up is asked for three times, twice by the worker and once by finish() after the
    // loop; call_once lets only the first through.
    ASSERT_EQ(loop.destroyed_on.size(), 1u);
    EXPECT_EQ(loop.destroyed_on.front(), std::this_thread::get_id());
    EXPECT_EQ(outcome.ends, std::vector<int>{0});
}

TEST(Lifecycle, AFailedRelaunchEndsWithOneAndSaysWhy) {
    FakeLoop loop;
    Outcome outcome;
    outcome.relaunch_error = Error{"unable to start /nowhere: No such file or directory"};
    Lifecycle life(recorder(outcome));
    ::testing::internal::CaptureStderr();
    life.run(loop, [&] { life.request_restart(); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "error while running Kestrune: unable to start /nowhere: No such file or directory\n");
    // A single entry shows that finish() returned after ending with 1 and did not go on to end(0).
    EXPECT_EQ(outcome.ends, std::vector<int>{1});
}

}  // namespace
}  // namespace kestrune::shell
