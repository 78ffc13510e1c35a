/*
 * Follows a PartFile through its possible ends: renamed over an existing file, dropped unfinished,
 * renamed to a free name, and refused because the name is taken. Each end is judged by what is
 * left in a temporary folder.
 */
#include "platform/part_file.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

TEST(PartFile, FinishedItReplacesTheFinalFileDroppedItIsGone) {
    testing::TempDir dir;
    // The unnamed stream is destroyed at the end of this statement, so the text is on disk and the
    // file closed before the rename.
    std::ofstream(dir / "setup.exe") << "an earlier download";
    {
        auto file = PartFile::create(dir / ".setup.exe.1.part");
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write(std::vector<std::uint8_t>{'M', 'Z', '1'}));
        auto finished = file->finish_as(dir / "setup.exe");
        ASSERT_TRUE(finished) << finished.error().text;
    }
    // Checked after the PartFile is gone, which shows that its destructor leaves a finished file
    // alone.
    EXPECT_EQ(testing::read_file(dir / "setup.exe"), "MZ1");
    EXPECT_FALSE(std::filesystem::exists(dir / ".setup.exe.1.part"));

    {
        auto file = PartFile::create(dir / ".setup.exe.2.part");
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write(std::vector<std::uint8_t>{'M', 'Z', '2'}));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / ".setup.exe.2.part"));
    EXPECT_EQ(testing::read_file(dir / "setup.exe"), "MZ1");
}

TEST(PartFile, AsNewItTakesAFreeNameOnlyAndIsGoneEitherWay) {
    testing::TempDir dir;
    std::ofstream(dir / "release.key") << "the key already there";
    for (const char* name : {"release.key", "other.key"}) {
        SCOPED_TRACE(name);
        // Both rounds use the same temporary name, and create fails on a taken one, so the second
        // round also depends on the first having cleaned up.
        auto file = PartFile::create(dir / ".key.part", Readers::OwnerOnly);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write(std::vector<std::uint8_t>{'k'}));
        const auto finished = file->finish_as_new(dir / name);
        EXPECT_EQ(finished.has_value(), std::string(name) == "other.key");
        // The PartFile is still alive here, so finish_as_new itself must have removed the
        // temporary name, even when it failed.
        EXPECT_FALSE(std::filesystem::exists(dir / ".key.part"));
    }
    EXPECT_EQ(testing::read_file(dir / "release.key"), "the key already there");
    EXPECT_EQ(testing::read_file(dir / "other.key"), "k");
#ifndef _WIN32
    // The mode the file was made with; Windows gets a DACL naming its user instead.
    EXPECT_EQ(std::filesystem::status(dir / "other.key").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

}  // namespace
}  // namespace kestrune::platform
