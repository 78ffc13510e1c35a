#include "platform/interruption.h"

#include <atomic>
#include <csignal>
#include <iterator>

namespace kestrune::platform {
namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// The signal noted, 0 for none: all the handler does, through a lock-free atomic.
std::atomic<int> g_noted{0};
static_assert(std::atomic<int>::is_always_lock_free);

void note(int signal) { g_noted.store(signal, std::memory_order_relaxed); }

}  // namespace

struct InterruptionWatch::State {
    struct sigaction previous[std::size(kInterrupts)]{};
    bool watched[std::size(kInterrupts)]{};
};

InterruptionWatch::InterruptionWatch() : state_(std::make_unique<State>()) {
    g_noted.store(0);
    for (std::size_t i = 0; i < std::size(kInterrupts); ++i) {
        // A signal the program was started to ignore (nohup, a background job) stays ignored.
        if (::sigaction(kInterrupts[i], nullptr, &state_->previous[i]) != 0 ||
            state_->previous[i].sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = note;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        state_->watched[i] = ::sigaction(kInterrupts[i], &action, nullptr) == 0;
    }
}

InterruptionWatch::~InterruptionWatch() {
    for (std::size_t i = 0; i < std::size(kInterrupts); ++i) {
        if (state_->watched[i]) ::sigaction(kInterrupts[i], &state_->previous[i], nullptr);
    }
    if (const int signal = g_noted.exchange(0)) ::raise(signal);
}

bool InterruptionWatch::interrupted() const { return g_noted.load(std::memory_order_relaxed) != 0; }

}  // namespace kestrune::platform
