#include "src/shell/lifecycle.h"

#include "src/shell/error_line.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace kestrune::shell {

namespace {

// Long enough for the main thread to finish any turn; a wedged loop must not keep a
// finished update from handing over.
constexpr auto kCleanupWait = std::chrono::seconds(5);

}  // namespace

void Lifecycle::run(MainLoop& loop, std::function<void()> first_turn) {
    {
        std::lock_guard lock(mutex_);
        loop_ = &loop;
    }
    loop.post([this, first_turn = std::move(first_turn)] {
        {
            std::lock_guard lock(mutex_);
            if (ending_) return;
            loop_running_ = true;
        }
        first_turn();
    });
    loop.run_loop();
    {
        std::lock_guard lock(mutex_);
        loop_running_ = false;
        ending_ = true;
    }
    finish();
}

void Lifecycle::end_loop(int code, bool restart) {
    std::unique_lock lock(mutex_);
    if (ending_) return;
    ending_ = true;
    exit_code_ = code;
    restart_ = restart;
    if (loop_running_) {
        loop_->quit_loop();
        return;
    }
    // No loop to end: do its after-work here and now.
    lock.unlock();
    finish();
}

void Lifecycle::finish() {
    cleanup_before_exit();
    if (!restart_) return exit_.end(exit_code_);
    if (auto started = exit_.relaunch(); !started) {
        write_error_line(started.error().text);
        return exit_.end(1);
    }
    exit_.end(0);
}

void Lifecycle::destroy_windows_once() {
    std::call_once(cleaned_up_, [this] {
        cleaning_ = true;
        if (loop_) loop_->destroy_windows();
    });
}

void Lifecycle::cleanup_before_exit() {
    if (std::this_thread::get_id() == main_thread_) return destroy_windows_once();
    {
        std::lock_guard lock(mutex_);
        // Widgets belong to the main thread; without a running loop there is no safe way to
        // reach them from here, and the process is about to end anyway.
        if (!loop_running_) return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    loop_->post([this, done] {
        destroy_windows_once();
        done->set_value();
    });
    finished.wait_for(kCleanupWait);
}

void Lifecycle::last_window_closed() {
    if (!cleaning_) request_exit(0);
}

}  // namespace kestrune::shell
