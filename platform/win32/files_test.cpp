/*
 * Tests the hold on a file against real Windows sharing rules. One case tries to write, delete,
 * move and replace a held file, then repeats the opening and deletion after the release. The
 * others check that a file open for writing is refused, and that a held program still starts.
 */
#include "platform/files.h"
#include "platform/launch.h"
#include "platform/utf8.h"
#include "tests/support/open_error.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

namespace kestrune::platform {
namespace {

// A path that cannot be opened gives an empty vector, which the size assertion in the calling test
// catches.
std::vector<std::uint8_t> recorder_bytes() {
    std::ifstream in(KESTRUNE_ARGV_RECORDER, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

using testing::kShareAll;
using testing::open_error;

// A file written under the hold, and one held after someone else wrote it (an installer
// extracted from an archive).
TEST(WrittenFile, NothingCanChangeTheFileUntilTheHoldIsReleased) {
    for (const bool extracted : {false, true}) {
        SCOPED_TRACE(extracted ? "held after extraction" : "written under the hold");
        testing::TempDir dir;
        const auto path = dir / "setup.exe";
        // The zero, 0xFF and line feed would expose a write that stops at a NUL or translates line
        // endings.
        const std::vector<std::uint8_t> bytes{'M', 'Z', 0, 0xFF, '\n'};
        if (extracted) std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 5);
        auto written = extracted ? hold_file(path) : write_new_file(path, bytes);
        ASSERT_TRUE(written) << written.error().text;

        // An error code of 0 stands for a successful opening, so the sharing violation shows that
        // the hold is the reason for the refusal.
        EXPECT_EQ(open_error(path, GENERIC_WRITE), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(open_error(path, DELETE), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(DeleteFileW(path.c_str()));
        EXPECT_FALSE(MoveFileExW(path.c_str(), (dir / "moved.exe").c_str(), 0));
        std::ofstream(dir / "replacement.exe") << "MZ";
        EXPECT_FALSE(MoveFileExW((dir / "replacement.exe").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
        // Reading, as the loader and an installer reading itself do, stays possible.
        EXPECT_EQ(open_error(path, GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE), 0u);

        written->release();
        // Share mode 0 tolerates no other open handle with read access, so success shows that the
        // hold is really closed.
        EXPECT_EQ(open_error(path, GENERIC_WRITE, 0), 0u);
        EXPECT_TRUE(DeleteFileW(path.c_str()));
    }
}

TEST(WrittenFile, AFileSomeoneMayStillWriteIsNotHeld) {
    testing::TempDir dir;
    const auto path = dir / "setup.exe";
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // The writer shares everything, so the refusal comes from the hold, which does not accept an
    // existing writer.
    EXPECT_FALSE(hold_file(path));
    CloseHandle(writer);
    EXPECT_TRUE(hold_file(path));
}

TEST(WrittenFile, AHeldProgramCanBeStarted) {
    testing::TempDir dir;
    // Starting needs a real executable; the few bytes used in the first test would not load.
    const auto bytes = recorder_bytes();
    ASSERT_GT(bytes.size(), 2u);
    const auto path = dir / "setup.exe";
    auto written = write_new_file(path, bytes);
    ASSERT_TRUE(written) << written.error().text;
    // Values up to 32 are failure codes. The test checks the start, not what the program does
    // afterwards.
    EXPECT_GT(shell_execute(path_to_utf8(path), "--held"), 32);
}

}  // namespace
}  // namespace kestrune::platform
