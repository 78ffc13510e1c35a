// The running program as the operating system sees it: its executable file, the
// arguments it was started with, and ending it without further shutdown work.
#pragma once

#include "lib/error.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kestrune::platform {

// Records the arguments of main() for launcher_arguments(). The entry point calls
// it before anything else; Windows ignores it and reads the wide command line.
void set_launcher_arguments(int argc, char** argv);

// The launcher's own command line as UTF-8, program path first.
std::vector<std::string> launcher_arguments();

// The full path of the running executable.
Result<std::filesystem::path> program_path();

// Ends the process at once with the code: no destructors, no atexit handlers,
// no waiting for other threads.
[[noreturn]] void end_process(int code);

}  // namespace kestrune::platform
