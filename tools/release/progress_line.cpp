/*
 * Formats a download's state as one line that fits the terminal, without writing it anywhere.
 * progress_line picks the fullest layout the width allows: bar and aligned figures, then figures
 * alone, then the byte counts, cut if need be. Sizes, rates and times come from the human_
 * functions and time_left_text, and the text is plain ASCII, so a string's length is also its
 * width in columns.
 */
#include "tools/release/progress_line.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace kestrune::release {
namespace {

// Indexed by how often human_bytes divided by 1024. GiB is the last, so larger sizes stay in it:
// "2048.0 GiB".
constexpr std::array<std::string_view, 4> kUnits{"B", "KiB", "MiB", "GiB"};

// The widest a figure gets below the next unit ("1023.9 MiB", "1023.9 MiB/s"); the wide
// layout gives each changing figure this much room, so the bar does not change length as
// the figures do.
constexpr std::size_t kFigureWidth = 10;
constexpr std::size_t kRateWidth = kFigureWidth + 2;
constexpr std::size_t kTimeLeftWidth = 13;  // "99:59:59 left"
constexpr std::size_t kShortestBar = 10;    // brackets included
constexpr std::size_t kLongestBar = 52;
constexpr std::string_view kGap = "  ";
// A time left beyond this says no more than that the download has all but stopped.
constexpr double kLongestTimeLeft = 100.0 * 3600 - 1;

std::string pad_left(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

// `width` must be at least 2 for the brackets, or the subtraction wraps around. The filled part is
// rounded down: at width 52, a fraction of 0.999 fills 49 of 50 places, so the bar does not look
// finished early.
std::string bar(double fraction, std::size_t width) {
    const std::size_t inside = width - 2;
    const auto filled = std::min(inside, static_cast<std::size_t>(fraction * static_cast<double>(inside)));
    return "[" + std::string(filled, '#') + std::string(inside - filled, '-') + "]";
}

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string line;
    for (const auto part : parts) {
        if (part.empty()) continue;
        if (!line.empty()) line += kGap;
        line += part;
    }
    return line;
}

}  // namespace

std::string human_bytes(double bytes) {
    bytes = std::max(bytes, 0.0);
    // The rounded value is compared, so 1023.6 bytes becomes "1.0 KiB" and not "1024 B".
    if (std::round(bytes) < 1024) return std::to_string(static_cast<std::uint64_t>(std::round(bytes))) + " B";
    // Rounded to tenths before the unit is chosen, so 1023.96 KiB reads "1.0 MiB".
    std::size_t unit = 0;
    double tenths = 0;
    do {
        bytes /= 1024;
        ++unit;
        tenths = std::round(bytes * 10);
    } while (tenths >= 10240 && unit + 1 < kUnits.size());
    const auto whole = static_cast<std::uint64_t>(tenths) / 10;
    const auto decimal = static_cast<std::uint64_t>(tenths) % 10;
    return std::to_string(whole) + "." + std::to_string(decimal) + " " + std::string(kUnits[unit]);
}

std::string human_rate(double bytes_per_second) { return human_bytes(bytes_per_second) + "/s"; }

// 3725 seconds gives "1:02:05 left" and 65 gives "1:05 left"; the leading part is not padded.
std::string time_left_text(std::uint64_t seconds) {
    const auto hours = seconds / 3600;
    const auto minutes = seconds / 60 % 60;
    const auto two_digits = [](std::uint64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    const std::string clock = hours > 0 ? std::to_string(hours) + ":" + two_digits(minutes) + ":" + two_digits(seconds % 60)
                                        : std::to_string(minutes) + ":" + two_digits(seconds % 60);
    return clock + " left";
}

std::string progress_line(const ProgressState& state, int columns) {
    // The last column stays free, because filling it makes some terminals wrap and the redraw
    // would then start on the wrong line.
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    const std::string received = human_bytes(static_cast<double>(state.received));
    const std::string rate = state.bytes_per_second ? human_rate(*state.bytes_per_second) : std::string();
    const auto fitted = [room](std::string line) {
        if (line.size() > room) line.resize(room);
        return line;
    };

    if (!state.total) {
        const std::string line = joined({received, rate});
        return fitted(line.size() <= room ? line : received);
    }

    const std::uint64_t total = *state.total;
    // More bytes than announced count as nothing remaining; the unsigned subtraction would
    // otherwise wrap to a huge number.
    const std::uint64_t remaining = total > state.received ? total - state.received : 0;
    std::string time_left;
    if (state.bytes_per_second && *state.bytes_per_second > 0) {
        // Rounded up, so 10 bytes at 3 bytes per second read as 4 seconds, and "0:00 left" is kept
        // for when nothing remains. The limit below also keeps the conversion to an integer in
        // range.
        const double seconds = std::ceil(static_cast<double>(remaining) / *state.bytes_per_second);
        if (seconds <= kLongestTimeLeft) time_left = time_left_text(static_cast<std::uint64_t>(seconds));
    }
    const std::string counts = received + " / " + human_bytes(static_cast<double>(total));

    // The wide layout: every figure in a field of its own width, the bar in what is left.
    const std::string wide_counts = pad_left(received, kFigureWidth) + " / " + human_bytes(static_cast<double>(total));
    // With a total of "20.0 MiB" the counts take 21 characters and the whole text 50, so this
    // layout needs room for 62. On 80 columns the room is 79 and the bar gets 27.
    const std::size_t text = wide_counts.size() + kGap.size() + kRateWidth + kGap.size() + kTimeLeftWidth;
    if (room >= text + kGap.size() + kShortestBar) {
        // A total of zero counts as complete, which avoids dividing zero by zero.
        const double fraction = total == 0 ? 1.0 : static_cast<double>(state.received) / static_cast<double>(total);
        std::string line = bar(std::min(fraction, 1.0), std::min(room - text - kGap.size(), kLongestBar));
        for (const std::string& field : {wide_counts, pad_left(rate, kRateWidth), time_left}) {
            line += kGap;
            line += field;
        }
        // A missing rate is padded to blanks so that a time after it would keep its place; at the
        // end of the line those blanks are dropped. The bar's bracket guarantees a character to
        // stop at.
        line.erase(line.find_last_not_of(' ') + 1);
        return line;
    }
    // Without room for the bar, the time left is the next to go, then the rate.
    for (const std::string& line : {joined({counts, rate, time_left}), joined({counts, rate})}) {
        if (line.size() <= room) return line;
    }
    return fitted(counts);
}

}  // namespace kestrune::release
