// A main loop without windows, for the shell's toolkit-free tests: a task queue run on the
// thread that calls run_loop(), recording what was asked of it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "src/shell/lifecycle.h"

namespace kestrune::testing {

class FakeMainLoop : public shell::MainLoop {
public:
    void run_loop() override {
        std::unique_lock lock(mutex_);
        ++runs;
        while (true) {
            ready_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
            if (quit_) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }
    void quit_loop() override {
        std::lock_guard lock(mutex_);
        quit_ = true;
        ++quits;
        ready_.notify_all();
    }
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        ready_.notify_all();
    }
    void destroy_windows() override {
        destroyed_on.push_back(std::this_thread::get_id());
        if (on_destroy) on_destroy();
    }

    int runs = 0;
    int quits = 0;
    std::vector<std::thread::id> destroyed_on;
    std::function<void()> on_destroy;

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
};

}  // namespace kestrune::testing
