/*
 * Starts a second instance of the running program with posix_spawn and reports only whether the
 * start succeeded.
 */
#include "src/shell/gtk/relaunch.h"

#include <spawn.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/program.h"

extern char** environ;

namespace kestrune::shell {

Result<void> relaunch_self() {
    auto program = platform::program_path();
    if (!program) return std::unexpected(program.error());
    std::vector<std::string> arguments = platform::launcher_arguments();
    if (arguments.empty()) arguments.push_back(program->string());
    std::vector<char*> argv;
    // These pointers lead into the strings of `arguments`, so that vector must stay unchanged and
    // alive until posix_spawn has returned.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // A session of its own, so the new instance outlives whatever waits on this one's group.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    int error = posix_spawn(&child, program->c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number instead of setting errno, so strerror gets that return
    // value.
    if (error != 0) return fail("unable to start " + program->string() + ": " + std::strerror(error));
    return {};
}

}  // namespace kestrune::shell
