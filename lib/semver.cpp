/*
 * Turns version text into a Version, writes one back, and orders two of them. parse reads left to
 * right over one string_view, and numeric, dot and identifiers each cut off what they accepted, so
 * the next step starts at the first unread character. A failing step names the Position it was in,
 * and the messages tell a fault inside a part from a stray character after it. compare builds on
 * compare_precedence, and both use compare_identifiers for the dotted lists.
 */
#include "lib/semver.h"

#include <algorithm>
#include <cstdio>

namespace kestrune::semver {
namespace {

enum class Position { Major, Minor, Patch, Pre, Build };

std::string_view position_name(Position position) {
    switch (position) {
        case Position::Major: return "major version number";
        case Position::Minor: return "minor version number";
        case Position::Patch: return "patch version number";
        case Position::Pre: return "pre-release identifier";
        case Position::Build: return "build metadata";
    }
    return "";
}

// The character at the start of `text`, quoted for a message: 'x', '\n', '\u{7f}',
// or the whole UTF-8 sequence for a non-ASCII character.
std::string quoted_char(std::string_view text) {
    // The text must not be empty, since its first byte is read unchecked; the callers test for the
    // end of input first. The cast matters because a plain char may be signed, and a negative
    // non-ASCII byte would then pass the range test below.
    const auto first = static_cast<unsigned char>(text[0]);
    auto escaped = [](unsigned value) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", value);
        return std::string(buffer);
    };
    if (first < 0x80) {
        switch (first) {
            case '\n': return "'\\n'";
            case '\r': return "'\\r'";
            case '\t': return "'\\t'";
            case '\'': return "'\\''";
            case '\\': return "'\\\\'";
            case 0: return "'\\0'";
        }
        if (first < 0x20 || first == 0x7f) return "'" + escaped(first) + "'";
        return std::string("'") + static_cast<char>(first) + "'";
    }
    // The lead byte gives the sequence length: 0xc3, the first byte of "é", gives 2. A stray
    // continuation byte (0x80 to 0xbf) gives 1, which counts as invalid, as does a sequence cut
    // short by the end of the text. Such input is shown as the escape for U+FFFD instead of being
    // copied raw.
    std::size_t length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc0 ? 2 : 1;
    bool valid = length > 1 && length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
        valid = (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80;
    }
    if (!valid) return "'\\u{fffd}'";
    return "'" + std::string(text.substr(0, length)) + "'";
}

std::unexpected<Error> unexpected_char(Position position, std::string_view rest) {
    return fail("unexpected character " + quoted_char(rest) + " while parsing " +
                std::string(position_name(position)));
}

std::unexpected<Error> unexpected_after(Position position, std::string_view rest) {
    return fail("unexpected character " + quoted_char(rest) + " after " +
                std::string(position_name(position)));
}

std::unexpected<Error> unexpected_end(Position position) {
    return fail("unexpected end of input while parsing " + std::string(position_name(position)));
}

Result<std::uint64_t> numeric(std::string_view& text, Position position) {
    std::uint64_t value = 0;
    std::size_t length = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
        // A zero value after at least one digit means the number began with 0, so "01" and "00"
        // are refused while a lone "0" passes.
        if (value == 0 && length > 0) {
            return fail("invalid leading zero in " + std::string(position_name(position)));
        }
        const auto digit = static_cast<std::uint64_t>(text[length] - '0');
        // Tested before multiplying, because the product could wrap. With digit 6 the bound is
        // 1844674407370955160, so 18446744073709551616 is refused at its last digit; with digit 5
        // the bound is one higher and 18446744073709551615 still fits.
        if (value > (UINT64_MAX - digit) / 10) {
            return fail("value of " + std::string(position_name(position)) + " exceeds u64::MAX");
        }
        value = value * 10 + digit;
        ++length;
    }
    if (length == 0) {
        if (text.empty()) return unexpected_end(position);
        return unexpected_char(position, text);
    }
    text.remove_prefix(length);
    return value;
}

// The position is that of the number just read. Input that ends here is reported as still parsing
// that number, another character as coming after it, so "1" blames the major number and "1.2x.3"
// the minor one.
Result<void> dot(std::string_view& text, Position position) {
    if (text.empty()) return unexpected_end(position);
    if (text[0] != '.') return unexpected_after(position, text);
    text.remove_prefix(1);
    return {};
}

bool identifier_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Dot-separated identifiers up to the first character that cannot be part of one.
Result<std::vector<std::string>> identifiers(std::string_view& text, Position position) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = at;
        while (end < text.size() && identifier_char(text[end])) ++end;
        const std::string_view segment = text.substr(at, end - at);
        const bool dot_follows = end < text.size() && text[end] == '.';
        // Catches a bare "-" or "+", a doubled dot and a trailing dot. After a trailing dot `at`
        // equals text.size(), which substr accepts and answers with an empty view.
        if (segment.empty()) {
            return fail("empty identifier segment in " + std::string(position_name(position)));
        }
        // Build metadata may keep leading zeros, so "+build.007" passes where "-01" does not. "0a"
        // passes in both, because a letter makes it alphanumeric.
        if (position == Position::Pre && segment.size() > 1 && segment[0] == '0' && all_digits(segment)) {
            return fail("invalid leading zero in " + std::string(position_name(position)));
        }
        parts.emplace_back(segment);
        if (!dot_follows) {
            text.remove_prefix(end);
            return parts;
        }
        at = end + 1;
    }
}

std::strong_ordering compare_numeric_text(std::string_view a, std::string_view b) {
    const auto strip = [](std::string_view text) {
        const auto first = text.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : text.substr(first);
    };
    const auto x = strip(a), y = strip(b);
    // Without leading zeros the longer digit string is the larger number, and equal lengths
    // compare as text, so identifiers of whatever length need no conversion that could overflow.
    // "10" beats "9" by length; "00" and "0" both strip to nothing and tie.
    if (x.size() != y.size()) return x.size() <=> y.size();
    if (auto order = x.compare(y); order != 0) return order <=> 0;
    return std::strong_ordering::equal;
}

// Numeric identifiers compare numerically and sort below alphanumeric ones,
// which compare in ASCII order; a list that is a prefix of the other is lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool a_numeric = all_digits(a[i]), b_numeric = all_digits(b[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (a_numeric && b_numeric) {
            order = compare_numeric_text(a[i], b[i]);
        } else if (a_numeric != b_numeric) {
            order = a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            order = a[i].compare(b[i]) <=> 0;
        }
        if (order != 0) return order;
    }
    return a.size() <=> b.size();
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += '.';
        text += part;
    }
    return text;
}

}  // namespace

std::string Version::text() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) text += "-" + joined(pre);
    if (!build.empty()) text += "+" + joined(build);
    return text;
}

Result<Version> parse(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semver version");
    Version version;
    auto major = KESTRUNE_TRY(numeric(text, Position::Major));
    KESTRUNE_TRY(dot(text, Position::Major));
    auto minor = KESTRUNE_TRY(numeric(text, Position::Minor));
    KESTRUNE_TRY(dot(text, Position::Minor));
    auto patch = KESTRUNE_TRY(numeric(text, Position::Patch));
    version.major = major;
    version.minor = minor;
    version.patch = patch;

    Position position = Position::Patch;
    if (!text.empty() && text[0] == '-') {
        position = Position::Pre;
        text.remove_prefix(1);
        auto pre = KESTRUNE_TRY(identifiers(text, position));
        version.pre = std::move(pre);
    }
    if (!text.empty() && text[0] == '+') {
        position = Position::Build;
        text.remove_prefix(1);
        auto build = KESTRUNE_TRY(identifiers(text, position));
        version.build = std::move(build);
    }
    // Whatever the optional parts left unread is an error, and position still names the last part
    // entered: "1.2.3-a_b" stops at "_" and reports it after the pre-release identifier.
    if (!text.empty()) return unexpected_after(position, text);
    return version;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
    if (auto order = a.major <=> b.major; order != 0) return order;
    if (auto order = a.minor <=> b.minor; order != 0) return order;
    if (auto order = a.patch <=> b.patch; order != 0) return order;
    // A release sorts above any of its pre-releases.
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto order = compare_precedence(a, b); order != 0) return order;
    if (auto order = compare_identifiers(a.build, b.build); order != 0) return order;
    // Identifiers equal by value ("01" and "1") still differ as text.
    for (std::size_t i = 0; i < a.pre.size(); ++i) {
        // Indexing b.pre by the length of a.pre stays in range, because compare_identifiers
        // answers equal only for lists of the same size. The build loop below relies on the same
        // fact.
        if (auto order = a.pre[i].compare(b.pre[i]) <=> 0; order != 0) return order;
    }
    for (std::size_t i = 0; i < a.build.size(); ++i) {
        if (auto order = a.build[i].compare(b.build[i]) <=> 0; order != 0) return order;
    }
    return std::strong_ordering::equal;
}

}  // namespace kestrune::semver
