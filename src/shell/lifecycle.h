// How the process ends, the same for every window toolkit: an exit or a restart requested
// from any thread ends the main loop once; after the loop the windows are cleaned up exactly
// once and the process ends with the requested code, or starts itself again first. A request
// made before the loop runs (or after it ended) is carried out at once on the caller's thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "lib/error.h"
#include "src/shell/facility.h"

namespace kestrune::shell {

// What the lifecycle needs of a window toolkit's main loop.
class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Runs the loop on the calling (main) thread until quit_loop().
    virtual void run_loop() = 0;
    // Ends run_loop(); called only while the loop runs, from any thread.
    virtual void quit_loop() = 0;
    // Runs `task` on the main thread at a later turn of the loop; safe from any thread.
    virtual void post(std::function<void()> task) = 0;
    // Destroys every window and web view; main thread only.
    virtual void destroy_windows() = 0;
};

// The two ways out of the process; production passes platform::relaunch_self and
// platform::end_process, tests pass recorders.
struct ProcessExit {
    std::function<Result<void>()> relaunch;
    std::function<void(int)> end;  // does not return in production
};

class Lifecycle final : public AppControl {
public:
    // Made on the main thread, which the lifecycle takes as the one that owns the windows.
    explicit Lifecycle(ProcessExit exit) : exit_(std::move(exit)), main_thread_(std::this_thread::get_id()) {}

    // Runs the loop; `first_turn` runs at its first turn (it creates the windows) unless an
    // exit was requested before. When the loop has ended, cleans up and ends the process.
    void run(MainLoop& loop, std::function<void()> first_turn);

    void cleanup_before_exit() override;
    void request_exit(int code) override { end_loop(code, false); }
    void request_restart() override { end_loop(kRestartExitCode, true); }

    // The backend's report that its last window has gone. The user closing it ends the loop
    // with 0; windows destroyed by the clean-up do not, so a command that cleans up before
    // ending the process itself (an installer hand-off) is not overtaken by the loop.
    void last_window_closed();

private:
    void end_loop(int code, bool restart);
    void finish();
    void destroy_windows_once();

    const ProcessExit exit_;
    const std::thread::id main_thread_;

    std::mutex mutex_;
    MainLoop* loop_ = nullptr;  // set by run(), kept until the process ends
    bool loop_running_ = false;
    bool ending_ = false;
    bool restart_ = false;
    int exit_code_ = 0;
    std::once_flag cleaned_up_;
    std::atomic<bool> cleaning_{false};
};

}  // namespace kestrune::shell
