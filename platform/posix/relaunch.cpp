#include "platform/relaunch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/program.h"

extern char** environ;

namespace kestrune::platform {

namespace {

// A stuck ending must not keep the program from coming back.
constexpr int kEndingWaitMs = 10'000;

// Runs in the forked child of a process with other threads: only calls that are safe there
// (raw system calls, writev, _exit), nothing that allocates or takes a lock.
[[noreturn]] void start_once_ended(int ending, const char* program, char* const* argv, const std::string& failure) {
    setsid();  // a session of its own, so the new instance outlives whatever waits on the old one's group
    if (ending >= 0) {
        pollfd ended{.fd = ending, .events = POLLIN, .revents = 0};
        while (poll(&ended, 1, kEndingWaitMs) < 0 && errno == EINTR) {
        }
    }
    // Nothing of the old instance's but the standard streams reaches the new one: a socket or
    // file still open there would otherwise live on here, unseen.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    execve(program, argv, environ);
    const char* reason = strerrordesc_np(errno);
    const iovec line[] = {{const_cast<char*>(failure.data()), failure.size()},
                          {const_cast<char*>(reason), std::strlen(reason)},
                          {const_cast<char*>("\n"), 1}};
    [[maybe_unused]] const auto written = writev(STDERR_FILENO, line, 3);
    _exit(127);
}

}  // namespace

Result<void> relaunch_self() {
    auto program = KESTRUNE_TRY(program_path());
    std::vector<std::string> arguments = launcher_arguments();
    if (arguments.empty()) arguments.push_back(program.string());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string failure = "unable to start " + program.string() + ": ";

    // The new instance cannot report its own failure to start once this one has ended, so what
    // can be known beforehand is reported here.
    if (access(program.c_str(), X_OK) != 0) return fail(failure + std::strerror(errno));
    // The new instance starts once this one has ended, not beside it: until then this one still
    // holds what it had (its listening sockets, its files), and the new one would find them taken.
    // Without a handle on this process (an old kernel) it starts at once, as before.
    const int ending = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0U));
    const pid_t child = _Fork();
    if (child == 0) start_once_ended(ending, program.c_str(), argv.data(), failure);
    const int fork_error = errno;
    if (ending >= 0) close(ending);
    if (child < 0) return fail(failure + std::strerror(fork_error));
    return {};
}

}  // namespace kestrune::platform
