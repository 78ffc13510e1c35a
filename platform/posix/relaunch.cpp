#include "platform/relaunch.h"

#include <spawn.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/program.h"

extern char** environ;

namespace kestrune::platform {

Result<void> relaunch_self() {
    auto program = KESTRUNE_TRY(program_path());
    std::vector<std::string> arguments = launcher_arguments();
    if (arguments.empty()) arguments.push_back(program.string());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Nothing of this process's but the standard streams reaches the new instance: a socket or
    // file still open here would otherwise live on in it, unseen.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A session of its own, so the new instance outlives whatever waits on this one's group.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int error = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return fail("unable to start " + program.string() + ": " + std::strerror(error));
    return {};
}

}  // namespace kestrune::platform
