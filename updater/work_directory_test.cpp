/*
 * Runs the directory creation in a temporary folder, with the system's random source for the form
 * of the name and with a scripted one for collisions. The scripted source records its draws and
 * reseeds, which shows how many names were tried and when the reseed came.
 */
#include "updater/work_directory.h"

#include "tests/support/temp_dir.h"

#include <deque>
#include <regex>

#include <gtest/gtest.h>

namespace kestrune::updater {
namespace {

// Draws from a script of name-character indices (the last one repeats) and counts
// reseeds with the draw number they came before.
class ScriptedRandom final : public NameRandom {
public:
    // The script must hold at least one index, since `below` reads its front without a check.
    explicit ScriptedRandom(std::deque<std::uint32_t> script) : script_(std::move(script)) {}
    std::uint32_t below(std::uint32_t bound) override {
        EXPECT_EQ(bound, 62u);
        ++draws_;
        const std::uint32_t value = script_.front();
        // The last index stays in place, so a script of one value yields the same name for ever.
        if (script_.size() > 1) {
            script_.pop_front();
        }
        return value;
    }
    void reseed() override { reseeds_.push_back(draws_); }

    std::uint64_t draws_ = 0;
    std::vector<std::uint64_t> reseeds_;

private:
    std::deque<std::uint32_t> script_;
};

TEST(WorkDirectory, NameIsProductVersionAndSixCharactersOfTheSixtyTwo) {
    testing::TempDir temp;
    SystemNameRandom random;
    for (int i = 0; i < 20; ++i) {
        auto path = create_work_directory(temp.path(), "Kestrune-0.2.0-updater-", random);
        ASSERT_TRUE(path) << path.error().text;
        EXPECT_EQ(path->parent_path(), temp.path());
        EXPECT_TRUE(std::regex_match(path->filename().string(),
                                     std::regex("Kestrune-0\\.2\\.0-updater-[A-Za-z0-9]{6}")));
        EXPECT_TRUE(std::filesystem::is_directory(*path));
    }
}

TEST(WorkDirectory, TakenNamesAreRedrawnWithAReseedBeforeTheFourthAttempt) {
    testing::TempDir temp;
    for (const char* taken : {"p-AAAAAA", "p-BBBBBB", "p-CCCCCC"}) {
        std::filesystem::create_directory(temp / taken);
    }
    // Six draws per name: A…A, B…B, C…C are taken, D…D is free.
    std::deque<std::uint32_t> script;
    // Indices 0 to 3 stand for 'A' to 'D' in the name alphabet.
    for (std::uint32_t letter = 0; letter < 4; ++letter) {
        script.insert(script.end(), 6, letter);
    }
    ScriptedRandom random(script);
    auto path = create_work_directory(temp.path(), "p-", random);
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(*path, temp / "p-DDDDDD");
    // Three taken names of six draws each put the single reseed after draw 18.
    EXPECT_EQ(random.reseeds_, std::vector<std::uint64_t>{18});
}

TEST(WorkDirectory, GivesUpAfterEveryAttemptFindsTheNameTaken) {
    testing::TempDir temp;
    std::filesystem::create_directory(temp / "p-AAAAAA");
    // Each attempt draws "AAAAAA", which exists, so the loop runs to its limit.
    ScriptedRandom random({0});
    EXPECT_EQ(create_work_directory(temp.path(), "p-", random),
              fail("too many temporary files exist at path " + quoted_path(temp.path())));
    // 393,216 draws: six for each attempt, with none skipped or added by the reseed.
    EXPECT_EQ(random.draws_, 6u * 65'536u);
    EXPECT_EQ(random.reseeds_.size(), 1u);
}

TEST(QuotedPath, DoublesBackslashes) {
    // Raw strings keep the backslashes literal: one in the input, two in the output.
    EXPECT_EQ(quoted_path(R"(C:\Users\me\AppData\Local\Temp)"), R"("C:\\Users\\me\\AppData\\Local\\Temp")");
    EXPECT_EQ(quoted_path("/tmp/a b"), R"("/tmp/a b")");
}

}  // namespace
}  // namespace kestrune::updater
