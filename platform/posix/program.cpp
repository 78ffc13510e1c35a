/*
 * Keeps a copy of the arguments of main(), finds the executable and ends the process. The copy is
 * empty until set_launcher_arguments() has run; a mutex guards it, and each reader gets its own.
 */
#include "platform/program.h"
#include "platform/files.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include <unistd.h>

namespace kestrune::platform {

namespace {

std::mutex arguments_mutex;
std::vector<std::string> recorded_arguments;

}  // namespace

void set_launcher_arguments(int argc, char** argv) {
    std::lock_guard lock(arguments_mutex);
    recorded_arguments.assign(argv, argv + argc);
}

std::vector<std::string> launcher_arguments() {
    std::lock_guard lock(arguments_mutex);
    return recorded_arguments;
}

Result<std::filesystem::path> program_path() {
    std::error_code error;
    // The kernel's link names the running file, whatever argv[0] says.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return fail(os_error_text(error.value()));
    }
    return path;
}

void end_process(int code) {
    _exit(code);
}

}  // namespace kestrune::platform
