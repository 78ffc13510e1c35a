// Work that leaves something on disk until it is done (a folder being filled) and must not
// leave it when the user interrupts the program: Ctrl-C, a closed terminal or SIGTERM on POSIX;
// Ctrl-C, Ctrl-Break or a closed console on Windows. While a watch is held, an interruption is
// only noted (the one thing a signal handler may safely do); the work asks between two of its
// steps, stops, and removes what it made on its own thread; dropping the watch then ends the
// program as the interruption would have ended it. One watch at a time.
#pragma once

#include <memory>

namespace kestrune::platform {

class InterruptionWatch {
public:
    InterruptionWatch();
    InterruptionWatch(const InterruptionWatch&) = delete;
    InterruptionWatch& operator=(const InterruptionWatch&) = delete;
    // Puts back the handling there was before; an interruption noted meanwhile is then handed
    // to it, which ends the program unless the program was started to ignore it.
    ~InterruptionWatch();

    bool interrupted() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace kestrune::platform
