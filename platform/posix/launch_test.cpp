/*
 * Runs shell_execute() on real files in a fresh temporary directory and checks both outcomes: the
 * code that stands for each failed spawn, and a script that starts and leaves a trace on disk. A
 * separate test needs no files and checks that launch_error_text() leads from such a code back to
 * the system's error text.
 */
#include "platform/files.h"
#include "platform/launch.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace kestrune::platform {
namespace {

class PosixLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the chosen name over the six X's, so the pattern has to be a string
        // that can be modified.
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-launch-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path file(const char* name, const char* content, std::filesystem::perms perms) {
        const auto path = dir_ / name;
        // The stream closes at the end of this statement. A file still open for writing could not
        // be executed: the spawn would fail with ETXTBSY.
        std::ofstream(path, std::ios::binary) << content;
        std::filesystem::permissions(path, perms);
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(PosixLaunch, SpawnFailuresMapToShellExecuteCodes) {
    using std::filesystem::perms;
    struct Case {
        std::string file;
        int code;
    };
    // plain.txt is a regular file used as a directory, which gives ENOTDIR and so 3; locked.exe
    // lacks the execute bit, which gives EACCES and so 5.
    const Case cases[] = {
        {(dir_ / "missing.exe").string(), 2},
        {(file("plain.txt", "x", perms::owner_all) / "setup.exe").string(), 3},
        // Windows bytes are no format this system can start: "no application is associated".
        {file("setup.exe", std::string("MZ\x90\0", 4).c_str(), perms::owner_all).string(), 31},
        {file("locked.exe", "#!/bin/sh\n", perms::owner_read | perms::owner_write).string(), 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_execute(c.file, "/UPDATE"), c.code) << c.file;
    }
}

TEST_F(PosixLaunch, StartsTheFileWithoutWaiting) {
    // The script records that it ran; the launch returns a code above 32 at once.
    const auto marker = dir_ / "ran";
    const auto script = file("installer.sh", ("#!/bin/sh\necho \"$@\" > " + marker.string() + "\n").c_str(),
                             std::filesystem::perms::owner_all);
    EXPECT_GT(shell_execute(script.string(), "/P \"/D=C:\\Program Files\""), 32);
    // Reap the child so the marker is complete.
    int status = 0;
    // A session of its own does not change the script's parent, so wait() here can still collect
    // it.
    ASSERT_GT(::wait(&status), 0);
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "/P /D=C:\\Program Files");
}

TEST(LaunchErrorText, NamesTheSystemErrorBehindTheCode) {
    EXPECT_EQ(launch_error_text(2), os_error_text(ENOENT));
    EXPECT_EQ(launch_error_text(5), os_error_text(EACCES));
    EXPECT_EQ(launch_error_text(11), os_error_text(ENOEXEC));
}

}  // namespace
}  // namespace kestrune::platform
