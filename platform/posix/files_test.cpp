/*
 * Runs the POSIX file, environment and program functions against the real system. The file tests
 * share a fixture that gives each its own folder, and the write failure is provoked in a child
 * process so that its size limit does not touch the rest of the run.
 */
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/program.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <csignal>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::platform {
namespace {

class PosixFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-files-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the pattern holds the real folder name
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // Masks off the file type bits, leaving the permissions and the set-id and sticky bits.
    return info.st_mode & 07777;
}

TEST_F(PosixFiles, DirectoryCreationIsExclusiveAndPrivate) {
    const auto path = dir_ / "work";
    EXPECT_EQ(create_new_directory(path), true);
    EXPECT_EQ(mode_of(path) & 077, 0u);
    EXPECT_EQ(create_new_directory(path), false);
    EXPECT_EQ(create_new_directory(dir_ / "missing" / "work"), fail(os_error_text(ENOENT)));
}

TEST_F(PosixFiles, FileCreationIsExclusiveAndKeepsEveryByte) {
    const auto path = dir_ / "setup.exe";
    // The zero byte, 0xFF and newline would expose string handling or text conversion.
    const std::vector<std::uint8_t> bytes{'M', 'Z', 0, 0xFF, '\n'};
    ASSERT_TRUE(write_new_file(path, bytes));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);
    EXPECT_EQ(mode_of(path) & 0777, 0700u);

    const std::vector<std::uint8_t> other{'x'};
    EXPECT_EQ(write_new_file(path, other), fail(os_error_text(EEXIST)));
    // The refused second write must not have shortened the first file: still five bytes, not one.
    EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
}

TEST_F(PosixFiles, AFileThatCannotBeWrittenCompletelyIsRemoved) {
    // A child process whose files may not grow past 4 bytes.
    const auto path = dir_ / "setup.exe";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going past the limit raises SIGXFSZ, which would kill the child by default; ignored, it
        // lets write fail with EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Of these 64 bytes the first write can store 4, and the next one fails, so a partial file
        // exists that has to be removed.
        const std::vector<std::uint8_t> bytes(64, 'x');
        // _exit skips the exit handlers and buffered output inherited from the parent; the result
        // travels back as the exit status.
        _exit(write_new_file(path, bytes) == fail(os_error_text(EFBIG)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(OsErrorText, CarriesTheSystemMessageAndCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(Environment, TempDirectoryAndSystemRoot) {
    const char* saved = std::getenv("TMPDIR");
    // Copied because changing the variable may invalidate the pointer from getenv; afterwards the
    // pointer only tells whether it was set.
    const std::string saved_value = saved != nullptr ? saved : "";

    unsetenv("TMPDIR");
    EXPECT_EQ(temp_directory(), std::filesystem::path("/tmp"));
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(temp_directory(), std::filesystem::path("/tmp"));
    setenv("TMPDIR", "relative/tmp", 1);
    EXPECT_EQ(temp_directory(), std::filesystem::path("relative/tmp"));
    if (saved != nullptr) {
        setenv("TMPDIR", saved_value.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }

    unsetenv("SYSTEMROOT");
    EXPECT_EQ(system_root(), std::nullopt);
    setenv("SYSTEMROOT", "C:\\Windows", 1);
    EXPECT_EQ(system_root(), "C:\\Windows");
    // The byte 0xFF cannot occur in UTF-8, so the value counts as absent.
    setenv("SYSTEMROOT", "C:\\Win\xFF", 1);
    EXPECT_EQ(system_root(), std::nullopt);
    unsetenv("SYSTEMROOT");
}

TEST(Program, PathAndRecordedArguments) {
    auto path = program_path();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    // Ties the test to the name of its executable, which must stay platform_test.
    EXPECT_EQ(path->filename(), "platform_test");

    char program[] = "/opt/kestrune/kestrune";
    char flag[] = "--minimized";
    char spaced[] = "my file";
    // Laid out like main's argv: the count of 3 leaves out the closing null pointer.
    char* argv[] = {program, flag, spaced, nullptr};
    set_launcher_arguments(3, argv);
    EXPECT_EQ(launcher_arguments(), (std::vector<std::string>{program, flag, spaced}));
}

}  // namespace
}  // namespace kestrune::platform
