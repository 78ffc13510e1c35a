/*
 * Checks the date-time reader and writer through their public functions. Accepted texts go through
 * parse and then format and are compared with the canonical form, rejected texts are matched
 * against the exact error wording, and values built by hand show what format refuses. The tables
 * hold one input per row, so a new case is a new row.
 */
#include "lib/rfc3339.h"

#include <gtest/gtest.h>

namespace kestrune::rfc3339 {
namespace {

TEST(Rfc3339, ParsesAndWritesBack) {
    // The second column differs from the first where input is normalized: another separator, a
    // lower-case z, a zero offset of either sign, trailing zeros in the fraction, or digits past
    // the ninth.
    const std::pair<const char*, const char*> cases[] = {
        {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
        {"2024-05-01 12:00:00Z", "2024-05-01T12:00:00Z"},
        {"2024-05-01t12:00:00z", "2024-05-01T12:00:00Z"},
        {"2024-05-01_12:00:00+00:00", "2024-05-01T12:00:00Z"},
        {"2024-05-01T12:00:00-00:00", "2024-05-01T12:00:00Z"},
        {"2024-02-29T23:59:59.500+05:30", "2024-02-29T23:59:59.5+05:30"},
        {"2024-05-01T00:00:00.000000001-08:00", "2024-05-01T00:00:00.000000001-08:00"},
        {"2024-05-01T00:00:00.1234567891234Z", "2024-05-01T00:00:00.123456789Z"},
        {"0000-01-01T00:00:00.0Z", "0000-01-01T00:00:00Z"},
    };
    for (const auto& [text, written] : cases) {
        SCOPED_TRACE(text);
        auto parsed = parse(text);
        // ASSERT rather than EXPECT, because the next line dereferences the result.
        ASSERT_TRUE(parsed) << parsed.error().text;
        EXPECT_EQ(format(*parsed).value(), written);
    }
    // A round trip alone would miss an error that parse and format share, so the fields are
    // compared directly; +05:30 is 5 * 60 + 30 = 330 minutes.
    const auto value = parse("2024-02-29T23:59:59.5+05:30").value();
    EXPECT_EQ(value, (DateTime{2024, 2, 29, 23, 59, 59, 500'000'000, 330}));
}

TEST(Rfc3339, NamesThePartThatFailed) {
    // Rows follow the order in which parse reads the text. The literal with the two-byte character
    // is split in two because a hex escape would otherwise take the digits "12" as its own.
    const std::pair<const char*, const char*> cases[] = {
        {"", "the 'year' component could not be parsed"},
        {"24-05-01T12:00:00Z", "the 'year' component could not be parsed"},
        {"2024/05/01T12:00:00Z", "a character literal was not valid"},
        {"2024-13-01T12:00:00Z", "the 'month' component could not be parsed"},
        {"2024-05-1T12:00:00Z", "the 'day' component could not be parsed"},
        {"2023-02-29T12:00:00Z", "the 'day' component could not be parsed"},
        {"2024-05-01", "a character literal was not valid"},
        {"2024-05-01\xc3\xa9" "12:00:00Z", "a character literal was not valid"},
        {"2024-05-01T24:00:00Z", "the 'hour' component could not be parsed"},
        {"2024-05-01T12-00:00Z", "a character literal was not valid"},
        {"2024-05-01T12:60:00Z", "the 'minute' component could not be parsed"},
        {"2024-05-01T12:00:61Z", "the 'second' component could not be parsed"},
        {"2024-05-01T12:00:00.Z", "the 'subsecond' component could not be parsed"},
        {"2024-05-01T12:00:00", "the 'offset hour' component could not be parsed"},
        {"2024-05-01T12:00:00+0100", "a character literal was not valid"},
        {"2024-05-01T12:00:00+01:60", "the 'offset minute' component could not be parsed"},
        {"2024-05-01T12:00:00Zjunk", "unexpected trailing characters; the end of input was expected"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        auto parsed = parse(text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().text, reason);
    }
}

TEST(Rfc3339, RefusesToWriteWhatHasNoForm) {
    // Both values lie one step past a limit: year 9999, and an offset of 23:59, or 1439 minutes.
    EXPECT_FALSE(format(DateTime{10000, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(format(DateTime{2024, 1, 1, 0, 0, 0, 0, 24 * 60}));
}

}  // namespace
}  // namespace kestrune::rfc3339
