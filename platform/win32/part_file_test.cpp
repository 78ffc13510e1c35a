/*
 * Checks against the real file system that a file held by PartFile can be opened by others for
 * reading, but not for writing or deleting.
 */
#include "platform/part_file.h"
#include "tests/support/open_error.h"
#include "tests/support/temp_dir.h"

#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

namespace kestrune::platform {
namespace {

using testing::open_error;

TEST(PartFile, WhileWrittenOthersMayOnlyReadIt) {
    testing::TempDir dir;
    const auto path = dir / ".setup.exe.part";
    auto file = PartFile::create(path);
    ASSERT_TRUE(file) << file.error().text;
    ASSERT_TRUE(file->write(std::vector<std::uint8_t>{'M', 'Z'}));

    EXPECT_EQ(open_error(path, GENERIC_WRITE), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(open_error(path, DELETE), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Deleting and renaming both need DELETE access to the file, so the open handle's sharing mode
    // refuses them too.
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(MoveFileExW(path.c_str(), (dir / "moved.exe").c_str(), 0));
    EXPECT_EQ(open_error(path, GENERIC_READ), 0u);
    EXPECT_FALSE(PartFile::create(path)) << "the name is taken";
}

}  // namespace
}  // namespace kestrune::platform
