/*
 * Exercises extract_zip end to end: archives are built in memory with make_zip, unpacked into
 * temporary directories, and judged by what then lies on disk and by the error text returned. The
 * destination has to exist before the call, so the tests create it first or pass the temporary
 * directory itself. The helper tree turns a directory into a sorted list that can be compared
 * whole, so a surplus file fails a test just as a lacking one does. Refusals are also checked for
 * side effects, since entries written before a failure stay in place.
 */
#include "updater/zip_extract.h"
#include "tests/support/zip_fixture.h"

#include "tests/support/temp_dir.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace kestrune::updater {
namespace {

using testing::make_zip;
using testing::ZipEntry;
using testing::read_file;

// Everything below `root`, as relative paths.
std::vector<std::string> tree(const std::filesystem::path& root) {
    std::vector<std::string> names;
    // The iterator does not follow directory symlinks by default, so a link shows up as one name
    // and nothing behind it is listed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        names.push_back(entry.path().lexically_relative(root).generic_string());
    }
    // Directory iteration has no specified order; without the sort, comparisons with a fixed list
    // would depend on the file system.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExtractZip, NestedFoldersLinksAndBytesLandUnderTheDirectory) {
    kestrune::testing::TempDir temp;
    const auto out = temp / "work";
    std::filesystem::create_directory(out);
    // The explicit length keeps the embedded zero byte; built from the literal alone, the string
    // would end after "MZ".
    const std::string binary("MZ\0\x01\xFF\n", 6);
    const auto archive = make_zip({
        {"bin/", "", AE_IFDIR},
        {"bin/tools/helper.dll", "helper"},
        {"setup.exe", binary},
        {"docs/readme.txt", "read me"},
        {"docs/current", "", AE_IFLNK, "readme.txt"},
    });
    ASSERT_TRUE(extract_zip(archive, out));
    EXPECT_EQ(read_file(out / "setup.exe"), binary);
#ifdef _WIN32
    // libarchive on Windows makes no symbolic link without the privilege to: the link is left out.
    EXPECT_EQ(tree(out), (std::vector<std::string>{"bin", "bin/tools", "bin/tools/helper.dll", "docs",
                                                   "docs/readme.txt", "setup.exe"}));
#else
    // "bin/tools" and "docs" have no entries of their own in the archive, so their presence shows
    // that missing parent folders are created.
    EXPECT_EQ(tree(out), (std::vector<std::string>{"bin", "bin/tools", "bin/tools/helper.dll", "docs",
                                                   "docs/current", "docs/readme.txt", "setup.exe"}));
    // read_symlink returns the stored target without resolving it, which shows that the link
    // stayed relative.
    EXPECT_EQ(std::filesystem::read_symlink(out / "docs/current"), "readme.txt");
#endif
}

TEST(ExtractZip, EntriesLeadingOutsideAreRefusedAndNothingIsWrittenThere) {
    struct Case {
        std::vector<ZipEntry> entries;
        std::string message;  // empty: the writer's own message
    };
    // The last entry of each case is the one that must be refused; those before it only set the
    // scene. "a/../../evil.exe" enters "a", returns to the destination and then climbs one level
    // above it.
    const Case cases[] = {
        {{{"../evil.exe", "x"}}, R"(refused archive entry "../evil.exe": its path leads outside the destination)"},
        {{{"a/../../evil.exe", "x"}},
         R"(refused archive entry "a/../../evil.exe": its path leads outside the destination)"},
        // The reader turns the backslashes of Windows-made archives into slashes.
        {{{"..\\evil.exe", "x"}}, R"(refused archive entry "../evil.exe": its path leads outside the destination)"},
        {{{"/tmp/evil.exe", "x"}}, R"(refused archive entry "/tmp/evil.exe": its path leads outside the destination)"},
        {{{"C:/evil.exe", "x"}}, R"(refused archive entry "C:/evil.exe": its path leads outside the destination)"},
        {{{"ok.txt", "x"}, {"up", "", AE_IFLNK, "../.."}},
         R"(refused archive entry "up": its link points outside the destination)"},
        {{{"etc", "", AE_IFLNK, "/etc"}}, R"(refused archive entry "etc": its link points outside the destination)"},
        // Names that Windows would turn into a hidden stream or a device.
        {{{"setup.exe:payload", "x"}},
         R"(refused archive entry "setup.exe:payload": its name holds `:`, which Windows reads as a stream)"},
        {{{"bin/evil:stream/x", "x"}},
         R"(refused archive entry "bin/evil:stream/x": its name holds `:`, which Windows reads as a stream)"},
        {{{"CON", "x"}}, R"(refused archive entry "CON": its name is a Windows device name)"},
        {{{"docs/nul.txt", "x"}}, R"(refused archive entry "docs/nul.txt": its name is a Windows device name)"},
        {{{"Com1 .log", "x"}}, R"(refused archive entry "Com1 .log": its name is a Windows device name)"},
        {{{"lpt9/evil.exe", "x"}}, R"(refused archive entry "lpt9/evil.exe": its name is a Windows device name)"},
        {{{"aux", "", AE_IFLNK, "sub"}}, R"(refused archive entry "aux": its name is a Windows device name)"},
        {{{"console", "", AE_IFLNK, "sub/CONOUT$"}},
         R"(refused archive entry "console": its link target is a Windows device name)"},
#ifndef _WIN32
        // A link that stays inside, then an entry written through it. (Windows makes no link:
        // "in" is a folder there, and the entry lands inside the destination.)
        {{{"sub/", "", AE_IFDIR}, {"in", "", AE_IFLNK, "sub"}, {"in/evil.exe", "x"}}, ""},
#endif
    };
    for (const auto& c : cases) {
        kestrune::testing::TempDir temp;
        // The destination sits one level below the temporary directory, so a file written through
        // "../" would land where the checks below can see it.
        const auto out = temp / "work";
        std::filesystem::create_directory(out);
        const auto result = extract_zip(make_zip(c.entries), out);
        ASSERT_FALSE(result) << c.entries.back().name;
        if (!c.message.empty()) {
            EXPECT_EQ(result.error().text, c.message);
        } else {
            EXPECT_FALSE(result.error().text.empty());
        }
        EXPECT_EQ(tree(temp.path()).front(), "work");
        // Leftovers under "work" are allowed, such as "ok.txt" from the entry before the refused
        // link, but no name may contain "evil", not even inside the destination.
        for (const auto& name : tree(temp.path())) {
            EXPECT_TRUE(name == "work" || name.starts_with("work/")) << name;
            EXPECT_EQ(name.find("evil"), std::string::npos) << name;
        }
    }
}

TEST(ExtractZip, NamesThatOnlyLookLikeDevicesAreKept) {
    kestrune::testing::TempDir temp;
    const auto out = temp / "work";
    std::filesystem::create_directory(out);
    // Each name comes close to a device name without being one: "com10" has a digit too many,
    // "lpt.dll" has none, and the others merely begin with "con", "nul" or "aux".
    const auto archive = make_zip({{"console.txt", "a"}, {"com10", "b"}, {"nullable/lpt.dll", "c"}, {"auxiliary", "d"}});
    ASSERT_TRUE(extract_zip(archive, out));
    EXPECT_EQ(tree(out), (std::vector<std::string>{"auxiliary", "com10", "console.txt", "nullable",
                                                   "nullable/lpt.dll"}));
}

TEST(ExtractZip, ArchivesThatUnpackPastTheLimitsAreStopped) {
    kestrune::testing::TempDir temp;
    // 1 << 20 is 1048576, the figure the expected message quotes.
    const ExtractLimits limits{.max_total_bytes = 1 << 20, .max_entries = 100};

    // Kilobytes of compressed zeros that would fill megabytes, in one entry or spread
    // over several; nothing is written past the limit.
    const std::vector<std::vector<ZipEntry>> bombs = {
        {{"setup.exe", std::string(4 << 20, '\0')}},
        {{"a.bin", std::string(700 << 10, '\0')}, {"b.bin", std::string(700 << 10, '\0')}},
    };
    for (const auto& entries : bombs) {
        kestrune::testing::TempDir out;
        const auto bomb = make_zip(entries);
        // Confirms that the archive itself is under 64 KiB, so it is the unpacked size that trips
        // the limit.
        ASSERT_LT(bomb.size(), 64u << 10);
        EXPECT_EQ(extract_zip(bomb, out.path(), limits), fail("the archive unpacks to more than 1048576 bytes"));
        std::uintmax_t written = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out.path())) {
            written += entry.is_regular_file() ? entry.file_size() : 0;
        }
        EXPECT_LE(written, limits.max_total_bytes);
    }

    // Folders nested one in another, one entry each.
    std::vector<ZipEntry> nested;
    std::string name;
    // The names grow as "d/", "d/d/" and so on, giving 150 entries without any content; the byte
    // limit can't stop them, only the limit of 100 entries.
    for (int depth = 0; depth < 150; ++depth) {
        name += "d/";
        nested.push_back({name, "", AE_IFDIR});
    }
    std::filesystem::create_directory(temp / "entries");
    EXPECT_EQ(extract_zip(make_zip(nested), temp / "entries", limits),
              fail("the archive holds more than 100 entries"));
}

TEST(ExtractZip, UnreadableArchivesFailWithTheReadersMessage) {
    kestrune::testing::TempDir temp;
    auto archive = make_zip({{"setup.exe", std::string(1000, 'x')}});
    // A ZIP keeps its central directory at the end, so cutting off the second half loses the
    // closing record.
    archive.resize(archive.size() / 2);
    const auto result = extract_zip(archive, temp.path());
    ASSERT_FALSE(result);
    // The wording belongs to the reader library, so the test only asks that some message arrives.
    EXPECT_FALSE(result.error().text.empty());
}

}  // namespace
}  // namespace kestrune::updater
