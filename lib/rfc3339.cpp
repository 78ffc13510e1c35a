/*
 * Converts between date-time text and a DateTime, checking ranges in both directions. Parsing
 * works strictly left to right: small helpers each check the front of a shared string_view and
 * shorten it, so the order of calls is the grammar, and the first failure decides the error text.
 * Writing checks the whole value first and then builds one canonical text.
 */
#include "lib/rfc3339.h"

#include <cstdio>

namespace kestrune::rfc3339 {
namespace {

std::unexpected<Error> bad_component(std::string_view name) {
    return fail("the '" + std::string(name) + "' component could not be parsed");
}

std::unexpected<Error> bad_literal() {
    return fail("a character literal was not valid");
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Exactly `count` digits within [low, high], consumed from the front of `text`.
Result<int> digits(std::string_view& text, std::size_t count, int low, int high, std::string_view name) {
    // Every failure returns before the prefix is removed, so a rejected component leaves the
    // caller's view unchanged.
    if (text.size() < count) return bad_component(name);
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!is_digit(text[i])) return bad_component(name);
        value = value * 10 + (text[i] - '0');
    }
    if (value < low || value > high) return bad_component(name);
    text.remove_prefix(count);
    return value;
}

Result<void> literal(std::string_view& text, char expected) {
    if (text.empty() || text[0] != expected) return bad_literal();
    text.remove_prefix(1);
    return {};
}

bool leap_year(int year) {
    // 2024 is a leap year by the first test; 1900 fails both, and 2000 passes through the second.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be within 1..12, because it indexes the table directly; both callers
// check it first.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

Result<DateTime> parse(std::string_view text) {
    DateTime value;
    value.year = KESTRUNE_TRY(digits(text, 4, 0, 9999, "year"));
    KESTRUNE_TRY(literal(text, '-'));
    value.month = KESTRUNE_TRY(digits(text, 2, 1, 12, "month"));
    KESTRUNE_TRY(literal(text, '-'));
    value.day = KESTRUNE_TRY(digits(text, 2, 1, 31, "day"));
    // The range 1..31 above is only a first bound; the real one needs year and month, which are
    // known by now. 2023-02-29 passes the first check and fails here.
    if (value.day > days_in_month(value.year, value.month)) return bad_component("day");
    // Any one character may separate date and time, but it must be a whole
    // character on its own: a byte that starts a multi-byte sequence is refused.
    if (text.empty() || static_cast<unsigned char>(text[0]) >= 0x80) return bad_literal();
    text.remove_prefix(1);
    value.hour = KESTRUNE_TRY(digits(text, 2, 0, 23, "hour"));
    KESTRUNE_TRY(literal(text, ':'));
    value.minute = KESTRUNE_TRY(digits(text, 2, 0, 59, "minute"));
    KESTRUNE_TRY(literal(text, ':'));
    value.second = KESTRUNE_TRY(digits(text, 2, 0, 59, "second"));
    if (!text.empty() && text[0] == '.') {
        text.remove_prefix(1);
        if (text.empty() || !is_digit(text[0])) return bad_component("subsecond");
        // Digits beyond nanoseconds are read and dropped.
        std::uint32_t scale = 100'000'000;
        // The scale starts at the weight of the first digit, so ".5" gives 500,000,000. After nine
        // digits integer division has brought it to 0, and further digits add nothing but are
        // still consumed, so the offset is found behind them.
        while (!text.empty() && is_digit(text[0])) {
            value.nanosecond += static_cast<std::uint32_t>(text[0] - '0') * scale;
            scale /= 10;
            text.remove_prefix(1);
        }
    }
    if (!text.empty() && (text[0] == 'Z' || text[0] == 'z')) {
        text.remove_prefix(1);
    } else {
        // An offset is mandatory: text that ends after the seconds fails here, under the name
        // "offset hour".
        if (text.empty() || (text[0] != '+' && text[0] != '-')) return bad_component("offset hour");
        const int sign = text[0] == '-' ? -1 : 1;
        text.remove_prefix(1);
        const int hours = KESTRUNE_TRY(digits(text, 2, 0, 23, "offset hour"));
        KESTRUNE_TRY(literal(text, ':'));
        const int minutes = KESTRUNE_TRY(digits(text, 2, 0, 59, "offset minute"));
        // The sign applies to hours and minutes together: -08:30 becomes -(8 * 60 + 30) = -510.
        value.offset_minutes = sign * (hours * 60 + minutes);
    }
    if (!text.empty()) return fail("unexpected trailing characters; the end of input was expected");
    return value;
}

Result<std::string> format(const DateTime& value) {
    // The month is tested before the day so that short-circuiting keeps days_in_month from
    // indexing outside its table. The limits also hold each number to the width of its field
    // below.
    if (value.year < 0 || value.year > 9999 || value.month < 1 || value.month > 12 || value.day < 1 ||
        value.day > days_in_month(value.year, value.month) || value.hour < 0 || value.hour > 23 ||
        value.minute < 0 || value.minute > 59 || value.second < 0 || value.second > 59 ||
        value.nanosecond >= 1'000'000'000 || value.offset_minutes <= -24 * 60 ||
        value.offset_minutes >= 24 * 60) {
        return fail("the date-time has no RFC 3339 form");
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", value.year, value.month,
                  value.day, value.hour, value.minute, value.second);
    std::string text = buffer;
    if (value.nanosecond != 0) {
        std::snprintf(buffer, sizeof buffer, ".%09u", value.nanosecond);
        std::string fraction = buffer;
        // Nine padded digits keep the leading zeros; the trailing ones go. 500,000,000 becomes
        // ".500000000" and then ".5". A nonzero digit is certain here, so the point is never left
        // alone.
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += fraction;
    }
    if (value.offset_minutes == 0) {
        text += 'Z';
    } else {
        // Splitting the magnitude keeps the sign out of both fields: -510 gives 510, then 8 and
        // 30, written as "-08:30".
        const int magnitude = value.offset_minutes < 0 ? -value.offset_minutes : value.offset_minutes;
        std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", value.offset_minutes < 0 ? '-' : '+',
                      magnitude / 60, magnitude % 60);
        text += buffer;
    }
    return text;
}

}  // namespace kestrune::rfc3339
