// Running a built program of this tree from a test, in a process of its own (POSIX): its
// output, its exit code and its own peak memory.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kestrune::testing {

struct ProgramRun {
    int exit_code = -1;  // 128 + the signal when one ended it
    std::string out;
    std::string err;  // also why the program could not be started
    std::uint64_t peak_rss = 0;  // bytes
};

// A program the build put into bin/, found from the running test program (in tests/).
std::filesystem::path built_program(const std::string& name);

// Starts `program` with `args` after its name, this process's environment with `env` over it,
// and `actions` applied. Returns the child, or 0 with the reason in `failure`.
pid_t start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const posix_spawn_file_actions_t& actions,
                    std::string& failure);

// Waits for the child: fills exit_code and peak_rss of `run`.
void wait_program(pid_t child, ProgramRun& run);

// Runs the program to its end with its standard output and error in files of `scratch`.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::filesystem::path& scratch);

}  // namespace kestrune::testing
