#include "platform/launch.h"
#include "platform/files.h"
#include "platform/shell_execute_codes.h"
#include "platform/windows_command_line.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <vector>

#include <spawn.h>

extern char** environ;

namespace kestrune::platform {

namespace {

// The spawn failures that have a Windows counterpart answer with its ShellExecuteW code.
using namespace shell_execute_code;

int launch_code(int error) {
    switch (error) {
        case ENOENT:
            return kFileNotFound;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return kPathNotFound;
        case EACCES:
        case EPERM:
            return kAccessDenied;
        case ENOMEM:
            return kOutOfMemory;
        case ETXTBSY:
            return kSharingViolation;
        case ENOEXEC:
            return kNoAssociation;
        default:
            // No counterpart: negative, so the text names the errno.
            return -error;
    }
}

struct FileActionsDeleter {
    void operator()(posix_spawn_file_actions_t* actions) const { posix_spawn_file_actions_destroy(actions); }
};
struct AttributesDeleter {
    void operator()(posix_spawnattr_t* attributes) const { posix_spawnattr_destroy(attributes); }
};

}  // namespace

int shell_execute(const std::string& file, const std::string& parameters) {
    std::vector<std::string> arguments = split_windows_command_line(parameters);
    arguments.insert(arguments.begin(), file);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // Like a process started by the Windows shell, the installer inherits no handles
    // but the standard ones, starts with default signal handling, and lives on in a
    // session of its own after the launcher has ended.
    posix_spawn_file_actions_t actions_storage;
    if (int error = posix_spawn_file_actions_init(&actions_storage); error != 0) {
        return launch_code(error);
    }
    std::unique_ptr<posix_spawn_file_actions_t, FileActionsDeleter> actions(&actions_storage);
    if (int error = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); error != 0) {
        return launch_code(error);
    }
    posix_spawnattr_t attributes_storage;
    if (int error = posix_spawnattr_init(&attributes_storage); error != 0) {
        return launch_code(error);
    }
    std::unique_ptr<posix_spawnattr_t, AttributesDeleter> attributes(&attributes_storage);
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    posix_spawnattr_setsigmask(attributes.get(), &no_signals);
    posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    // A bare name is looked up on the search path, as the shell does for "msiexec.exe".
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, file.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    return error == 0 ? kStarted : launch_code(error);
}

std::string launch_error_text(int code) {
    switch (code) {
        case kFileNotFound:
            return os_error_text(ENOENT);
        case kPathNotFound:
            return os_error_text(ENOTDIR);
        case kAccessDenied:
            return os_error_text(EACCES);
        case kOutOfMemory:
            return os_error_text(ENOMEM);
        case kBadFormat:
            return os_error_text(ENOEXEC);
        default:
            return os_error_text(code);
    }
}

}  // namespace kestrune::platform
