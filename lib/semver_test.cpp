/*
 * Checks parse, text, compare and compare_precedence, mostly through tables of literal versions,
 * so a new case is usually one more row. One test round-trips accepted text, one pins the exact
 * message of each refusal, and one walks a list in ascending order. SCOPED_TRACE adds the current
 * row to a failure, since the assertions sit in shared loops.
 */
#include "lib/semver.h"

#include <gtest/gtest.h>

namespace kestrune::semver {
namespace {

TEST(Semver, ParsesAndWritesBackCanonically) {
    const struct {
        const char* text;
        std::uint64_t major, minor, patch;
        std::vector<std::string> pre, build;
    } cases[] = {
        {"0.1.0", 0, 1, 0, {}, {}},
        {"1.2.3-alpha.1", 1, 2, 3, {"alpha", "1"}, {}},
        {"1.0.0+build.007", 1, 0, 0, {}, {"build", "007"}},
        {"10.20.30-rc-1.x+sha.5114f85", 10, 20, 30, {"rc-1", "x"}, {"sha", "5114f85"}},
        {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto version = parse(c.text);
        // ASSERT rather than EXPECT, because the lines below dereference version. It ends the
        // test, so later rows are not tried after a refusal.
        ASSERT_TRUE(version) << version.error().text;
        EXPECT_EQ(version->major, c.major);
        EXPECT_EQ(version->minor, c.minor);
        EXPECT_EQ(version->patch, c.patch);
        EXPECT_EQ(version->pre, c.pre);
        EXPECT_EQ(version->build, c.build);
        // The text must come back unchanged, so rows have to be in written form already.
        // "build.007" shows that build identifiers stay strings and keep their zeros.
        EXPECT_EQ(version->text(), c.text);
    }
}

TEST(Semver, RefusesWithThePositionAndCharacterToBlame) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty string, expected a semver version"},
        {"1", "unexpected end of input while parsing major version number"},
        {"1.2", "unexpected end of input while parsing minor version number"},
        {"1.2.", "unexpected end of input while parsing patch version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.02.3", "invalid leading zero in minor version number"},
        {"V1.2.3", "unexpected character 'V' while parsing major version number"},
        {"1.x.3", "unexpected character 'x' while parsing minor version number"},
        {"1.2x.3", "unexpected character 'x' after minor version number"},
        {"1.2.3 ", "unexpected character ' ' after patch version number"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3+a+b", "unexpected character '+' after build metadata"},
        {"1.2.3\n", "unexpected character '\\n' after patch version number"},
        {"1.2.3é", "unexpected character 'é' after patch version number"},
        {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto version = parse(text);
        ASSERT_FALSE(version);
        // The whole message is compared, so a change in its wording or in the position it blames
        // fails here.
        EXPECT_EQ(version.error().text, message);
    }
}

TEST(Semver, OrdersByPrecedenceThenBuild) {
    // Each row is strictly lower than the next by the full order.
    const char* ascending[] = {
        "0.9.9",        "0.10.0",      "1.0.0-alpha",    "1.0.0-alpha.1",  "1.0.0-alpha.beta",
        "1.0.0-beta",   "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",     "1.0.0",
        "1.0.0+2",      "1.0.0+10",    "1.0.0+10.a",     "1.0.0+a",        "1.2.0",
        "2.0.0",
    };
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        const auto lower = parse(ascending[i]).value();
        const auto higher = parse(ascending[i + 1]).value();
        // Both directions are checked, so a comparison that answers "less" whichever way round it
        // is called cannot pass. Only neighbours are compared, so a new row must go at its exact
        // place in the order.
        EXPECT_TRUE(compare(lower, higher) < 0);
        EXPECT_TRUE(compare(higher, lower) > 0);
        EXPECT_NE(lower, higher);
    }
    // Minor higher but major lower: the naive digit-by-digit compare gets this wrong.
    EXPECT_TRUE(compare_precedence(parse("1.9.0").value(), parse("2.0.0").value()) < 0);
    // 10 beats 9 as a number, though "10" sorts below "9" as text.
    EXPECT_TRUE(compare_precedence(parse("1.10.0").value(), parse("1.9.0").value()) > 0);
    // Build metadata never changes precedence, only the tiebreak and equality.
    EXPECT_TRUE(compare_precedence(parse("1.0.0+1").value(), parse("1.0.0+2").value()) == 0);
    EXPECT_NE(parse("1.0.0+01").value(), parse("1.0.0+1").value());
    // "01" and "1" tie as numbers, so this result comes from the last loop of compare, which looks
    // at the text and keeps the order in step with operator==.
    EXPECT_TRUE(compare(parse("1.0.0+01").value(), parse("1.0.0+1").value()) != 0);
    EXPECT_TRUE(compare(parse("1.0.0+a.1").value(), parse("1.0.0+a.1").value()) == 0);
}

}  // namespace
}  // namespace kestrune::semver
