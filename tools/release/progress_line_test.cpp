/*
 * Pins the wording and layout of the download progress line. Tables of cases compare the byte,
 * rate and time texts with exact strings, then whole lines made from a state and a terminal width,
 * with the bar written as cell counts. A last sweep over widths checks only length and line
 * breaks, so it also covers widths the tables do not list.
 */
#include "tools/release/progress_line.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune::release {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Draws the expected bar from plain cell counts, so the expectations share no arithmetic with the
// code under test. The brackets add two columns: `bar(4, 21)` is 27 wide.
std::string bar(int filled, int empty) { return "[" + std::string(filled, '#') + std::string(empty, '-') + "]"; }

TEST(ProgressLineTest, BytesReadInBinaryUnits) {
    const struct {
        double bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1023.6, "1.0 KiB"},  // rounds to 1024 B
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1048570, "1.0 MiB"},  // 1023.99 KiB, which a unit chosen before rounding prints "1024.0 KiB"
        {12.5 * kMiB, "12.5 MiB"},
        {64 * kMiB, "64.0 MiB"},
        {1288490189, "1.2 GiB"},
        {1099511627776.0, "1024.0 GiB"},  // the largest unit holds what is beyond it
    };
    // The value is streamed because the loop gives each row the same source line in a failure
    // message.
    for (const auto& c : cases) EXPECT_EQ(human_bytes(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(human_rate(8.1 * kMiB), "8.1 MiB/s");
    EXPECT_EQ(human_rate(512), "512 B/s");
}

TEST(ProgressLineTest, TimeLeftReadsAsAClock) {
    // 754 is 12 * 60 + 34, and 3723 is 3600 + 2 * 60 + 3. Minutes get a leading zero only behind
    // hours; 359999 is one second short of 100 hours.
    const struct {
        std::uint64_t seconds;
        const char* text;
    } cases[] = {
        {0, "0:00 left"},         {5, "0:05 left"},         {60, "1:00 left"},
        {754, "12:34 left"},      {3599, "59:59 left"},     {3600, "1:00:00 left"},
        {3723, "1:02:03 left"},   {359999, "99:59:59 left"},
    };
    for (const auto& c : cases) EXPECT_EQ(time_left_text(c.seconds), c.text) << c.seconds;
}

TEST(ProgressLineTest, LineFitsTheTerminal) {
    const ProgressState quarter{.received = static_cast<std::uint64_t>(12.5 * kMiB),
                                .total = static_cast<std::uint64_t>(64 * kMiB),
                                .bytes_per_second = 8 * kMiB};
    // 51.5 / 8 is 6.4375 seconds, shown as 7: the time left rounds up.
    const std::string quarter_text = "    12.5 MiB / 64.0 MiB     8.0 MiB/s  0:07 left";  // 51.5 MiB at 8 MiB/s
    // The rate stays absent here, which differs from the 0 of the stalled case: absent prints no
    // rate, 0 prints `0 B/s`.
    const ProgressState starting{.received = 0, .total = static_cast<std::uint64_t>(64 * kMiB)};
    const ProgressState done{.received = static_cast<std::uint64_t>(64 * kMiB),
                             .total = static_cast<std::uint64_t>(64 * kMiB),
                             .bytes_per_second = 8 * kMiB};
    const ProgressState unknown_total{.received = static_cast<std::uint64_t>(12.5 * kMiB),
                                      .bytes_per_second = 8 * kMiB};
    // At 80 columns 79 may be used. The text behind the bar takes 48 and the bar 27, together 75;
    // the other 4 are kept for a time as long as `99:59:59 left`. Filled cells round down: 12.5 /
    // 64 of 25 cells is 4.88, so 4. At 63 columns the bar is down to 8 cells, and at 62 it goes.
    const struct {
        const char* trace;
        ProgressState state;
        int columns;
        std::string line;
    } cases[] = {
        {"80 columns", quarter, 80, bar(4, 21) + quarter_text},
        // The bar is as long as it was with no rate and no time left yet.
        {"before the rate is known", starting, 80, bar(0, 25) + "         0 B / 64.0 MiB"},
        {"done", done, 80, bar(25, 0) + "    64.0 MiB / 64.0 MiB     8.0 MiB/s  0:00 left"},
        {"more than announced", {.received = static_cast<std::uint64_t>(70 * kMiB), .total = done.total,
                                 .bytes_per_second = 8 * kMiB},
         80, bar(25, 0) + "    70.0 MiB / 64.0 MiB     8.0 MiB/s  0:00 left"},
        {"an empty body", {.received = 0, .total = 0}, 80, bar(30, 0) + "         0 B / 0 B"},
        {"stalled", {.received = quarter.received, .total = quarter.total, .bytes_per_second = 0}, 80,
         bar(4, 21) + "    12.5 MiB / 64.0 MiB         0 B/s"},
        {"100 hours or more left", {.received = 0, .total = quarter.total, .bytes_per_second = 1}, 80,
         bar(0, 25) + "         0 B / 64.0 MiB         1 B/s"},
        // The longest time left fills a line exactly one column short of the edge.
        {"99:59:59 left", {.received = 0, .total = 359999, .bytes_per_second = 1}, 80,
         bar(0, 24) + "         0 B / 351.6 KiB         1 B/s  99:59:59 left"},
        {"a wide terminal", quarter, 200, bar(9, 41) + quarter_text},
        {"the shortest bar", quarter, 63, bar(1, 7) + quarter_text},
        {"too narrow for a bar", quarter, 62, "12.5 MiB / 64.0 MiB  8.0 MiB/s  0:07 left"},
        {"too narrow for the time left", quarter, 41, "12.5 MiB / 64.0 MiB  8.0 MiB/s"},
        {"too narrow for the rate", quarter, 20, "12.5 MiB / 64.0 MiB"},
        {"cut", quarter, 9, "12.5 MiB"},
        {"one column", quarter, 1, ""},
        {"no total", unknown_total, 80, "12.5 MiB  8.0 MiB/s"},
        {"no total, narrow", unknown_total, 15, "12.5 MiB"},
        {"no total, no rate yet", {.received = 1536}, 80, "1.5 KiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_line(c.state, c.columns), c.line) << c.trace;
}

TEST(ProgressLineTest, NoWidthWraps) {
    for (const auto& state : {ProgressState{.received = 3, .total = 1ull << 40, .bytes_per_second = 0.5},
                              ProgressState{.received = 1ull << 39, .total = 1ull << 40, .bytes_per_second = 1e9},
                              ProgressState{.received = 1ull << 39, .bytes_per_second = 1e9}}) {
        // Zero and negative widths are included; they must give an empty line.
        for (int columns = -1; columns <= 130; ++columns) {
            const auto line = progress_line(state, columns);
            // The clamp to 0 comes before the cast, as a negative width would turn into a huge
            // unsigned limit that no line exceeds.
            EXPECT_LE(line.size(), static_cast<std::size_t>(std::max(columns - 1, 0))) << columns << ": " << line;
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kestrune::release
