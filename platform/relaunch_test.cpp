#include "platform/relaunch.h"

#include "platform/program.h"
#include "platform/utf8.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kestrune::platform {
namespace {

// Set in the new instance only: where it writes down how it was started.
constexpr const char* kRecordVariable = "KESTRUNE_RELAUNCH_RECORD";

// The test program's own arguments, as the launcher's entry point records them.
void record_test_arguments() {
    static std::vector<std::string> kept = ::testing::internal::GetArgvs();
    static std::vector<char*> pointers;
    pointers.clear();
    for (auto& argument : kept) pointers.push_back(argument.data());
    set_launcher_arguments(static_cast<int>(pointers.size()), pointers.data());
}

// The program path, then each argument, each followed by a NUL; then "open" when the
// descriptor named in the variable after ':' is open in this process, and (POSIX) "early" when
// the old instance had not ended yet.
std::string how_started(int inherited_descriptor, const std::filesystem::path& record_path) {
    std::string record = path_to_utf8(program_path().value_or(std::filesystem::path())) + '\0';
    for (const auto& argument : launcher_arguments()) record += argument + '\0';
#ifndef _WIN32
    if (inherited_descriptor >= 0 && fcntl(inherited_descriptor, F_GETFD) != -1) record += "open";
    if (!std::filesystem::exists(record_path.string() + ".ended")) record += "early";
#endif
    (void)inherited_descriptor;
    (void)record_path;
    return record;
}

TEST(Relaunch, TheNewInstanceGetsTheSameProgramAndCommandLineAndNothingElse) {
    record_test_arguments();
    if (const char* record = std::getenv(kRecordVariable)) {
        // The relaunched instance: write down how it was started, through a second name so the
        // first instance never reads half a record.
        const std::string value = record;
        const auto colon = value.rfind(':');
        const std::filesystem::path path = path_from_utf8(value.substr(0, colon));
        {
            std::ofstream out(path.string() + ".part", std::ios::binary);
            out << how_started(std::stoi(value.substr(colon + 1)), path);
        }
        std::filesystem::rename(path.string() + ".part", path);
        return;
    }

    testing::TempDir temp;
    const auto path = temp / "started.bin";
    int descriptor = -1;
#ifndef _WIN32
    // A descriptor left open without close-on-exec, as a library might leave one.
    descriptor = ::open(path_to_utf8(temp.path()).c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 3);
#endif
    const std::string variable = path_to_utf8(path) + ":" + std::to_string(descriptor);
#ifdef _WIN32
    _putenv_s(kRecordVariable, variable.c_str());
#else
    setenv(kRecordVariable, variable.c_str(), 1);
#endif
#ifdef _WIN32
    auto started = relaunch_self();
    ASSERT_TRUE(started) << started.error().text;
#else
    // The old instance is a child that relaunches and then takes a second to end: the new one
    // must not start before that (it notes whether the old one's last file is there).
    const pid_t old_instance = fork();
    ASSERT_GE(old_instance, 0);
    if (old_instance == 0) {
        const bool started = relaunch_self().has_value();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::ofstream(path.string() + ".ended").put('\n');
        _exit(started ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(old_instance, &status, 0), old_instance);
    ASSERT_EQ(status, 0) << "the old instance could not relaunch";
#endif

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(testing::read_file(path), how_started(-1, path));
#ifndef _WIN32
    ::close(descriptor);
#endif
}

}  // namespace
}  // namespace kestrune::platform
