/*
 * Runs the fixtures script under Python and hands back its standard output, or throws with its
 * error output. Two pipes carry the streams: the child gets copies of the write ends, the parent
 * closes its own, reads both pipes to their end and only then waits for the exit code.
 */
#include "tests/support/release_fixtures.h"

#include "tests/support/program_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace kestrune::testing {
namespace {

// A pipe whose ends the child does not inherit: the spawn's file actions give it its copy.
struct Pipe {
    std::array<int, 2> fds{-1, -1};
    Pipe() {
        if (pipe2(fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("release_fixtures.py: no pipe");
    }
    ~Pipe() {
        for (const int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void close_write() {
        ::close(fds[1]);
        // The -1 keeps the destructor from closing this number again, when it might already belong
        // to another file.
        fds[1] = -1;
    }
    std::string read_all() {
        std::string text;
        std::array<char, 4096> buffer;
        // A read error ends the loop just as the end of the stream does, leaving the text read so
        // far.
        for (ssize_t got; (got = ::read(fds[0], buffer.data(), buffer.size())) > 0;) text.append(buffer.data(), got);
        return text;
    }
};

}  // namespace

std::string run_release_fixtures(const std::vector<std::string>& args) {
    // Both are the fixtures' few lines: neither pipe fills while the other is read to its end.
    Pipe out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy made by dup2 lacks the close-on-exec flag, so it survives into the script while the
    // original ends do not.
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
    std::vector<std::string> script_args{KESTRUNE_RELEASE_FIXTURES};
    script_args.insert(script_args.end(), args.begin(), args.end());
    ProgramRun run;
    const pid_t child = start_program(KESTRUNE_PYTHON, script_args, {}, actions, run.err);
    posix_spawn_file_actions_destroy(&actions);
    // A pipe reports its end only when no write end is open; with these kept, read_all would block
    // forever.
    out.close_write();
    err.close_write();
    if (child == 0) throw std::runtime_error("release_fixtures.py: " + run.err);
    run.out = out.read_all();
    run.err = err.read_all();
    wait_program(child, run);
    if (run.exit_code != 0) {
        throw std::runtime_error("release_fixtures.py " + args.front() + " failed (" + std::to_string(run.exit_code) +
                                 "): " + run.err);
    }
    return run.out;
}

}  // namespace kestrune::testing
