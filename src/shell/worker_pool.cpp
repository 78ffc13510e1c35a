/*
 * Tasks go through one mutex-guarded queue to worker threads, which loop until the pool is
 * stopping and the queue is empty.
 */
#include "src/shell/worker_pool.h"

namespace kestrune::shell {

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void WorkerPool::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // A notified worker still counts as idle until it wakes: with one idle and two tasks queued, 1
    // >= 2 fails and a thread starts.
    if (idle_ >= tasks_.size()) {
        ready_.notify_one();
    } else {
        workers_.emplace_back([this] { work(); });
    }
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty()) return;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

}  // namespace kestrune::shell
