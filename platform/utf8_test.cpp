/*
 * Checks validation and repair against one table of inputs, and the path conversions by a round
 * trip. Valid rows must come back unchanged.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

TEST(Utf8, InvalidSequencesAreReplaced) {
    struct Case {
        std::string input;
        bool valid;
        std::string repaired;
    };
    // A rejected lead moves the repair on by one byte, and the continuation bytes after it are
    // then rejected in turn, so the three-byte surrogate yields three replacements.
    const Case cases[] = {
        {"plain", true, "plain"},
        {"\xC3\xA9\xE2\x9C\xA6\xF0\x9F\x8E\xAE", true, "\xC3\xA9\xE2\x9C\xA6\xF0\x9F\x8E\xAE"},
        {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
        {"\xC3", false, "\xEF\xBF\xBD"},                                   // cut short
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                   // overlong "/"
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},   // a surrogate
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.input;
        EXPECT_EQ(to_valid_utf8(c.input), c.repaired) << c.input;
    }
}

TEST(Utf8, PathsRoundTripAsUtf8) {
    const std::string text = "/tmp/Kestrune-\xC3\xA9/setup.exe";
    // The non-ASCII letter is what a detour through a narrow code page could change.
    EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
}

}  // namespace
}  // namespace kestrune::platform
