/*
 * Runs a program in a child process and reports its output, exit code and peak memory. run_program
 * is the whole path: it points the child's output streams at files, calls start_program, then
 * wait_program, and reads the files once the child has ended. A caller that wants other
 * redirections uses start_program and wait_program directly, and waits once for a started child,
 * since the wait reaps it.
 */
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <string_view>

extern char** environ;

namespace kestrune::testing {

std::filesystem::path built_program(const std::string& name) {
    // The link names the running binary: /b/tests/t gives /b, then /b/bin/name.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / name;
}

pid_t start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const posix_spawn_file_actions_t& actions,
                    std::string& failure) {
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // The pointers aim into argv_text, so they are taken only once it is complete; growing it
    // later could leave them dangling.
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        // An inherited variable that env also sets is left out: with A=1 in env and A=2 inherited,
        // the child gets A=1 alone.
        if (!env.contains(std::string(text.substr(0, text.find('='))))) env_text.emplace_back(text);
    }
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    if (spawned != 0) {
        failure = "cannot start " + program.string() + ": " + std::strerror(spawned);
        return 0;
    }
    return child;
}

void wait_program(pid_t child, ProgramRun& run) {
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    // Linux counts ru_maxrss in kilobytes: 2048 becomes 2097152 bytes.
    run.peak_rss = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    // A child killed by signal 9 yields 137.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::filesystem::path& scratch) {
    const auto out_path = (scratch / "out").string();
    const auto err_path = (scratch / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ProgramRun run;
    const pid_t child = start_program(program, args, env, actions, run.err);
    posix_spawn_file_actions_destroy(&actions);
    // Returning here keeps the start failure in run.err, and exit_code stays -1.
    if (child == 0) return run;
    wait_program(child, run);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

}  // namespace kestrune::testing
