#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

TEST(QuoteWindowsArgument, QuotesAndBackslashesFollowTheWindowsRules) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(a"b)", R"(a\"b)"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {R"(C:\my dir\)", R"("C:\my dir\\")"},
        {"", R"("")"},
        {"--url=/x", R"("--url=/x")"},
        {"--minimized", "--minimized"},
        {"tab\there", "\"tab\there\""},
        {R"(a\\"b)", R"(a\\\\\"b)"},
        {R"(a\\\"b)", R"(a\\\\\\\"b)"},
        {R"(say "hi there")", R"("say \"hi there\"")"},
        {R"(end\\ two\\)", R"("end\\ two\\\\")"},
        {R"(C:\a\\b)", R"(C:\a\\b)"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& [argument, expected] : cases) {
        // "/" as for an NSIS command line, whose switch scan looks for it.
        EXPECT_EQ(quote_windows_argument(argument, "/"), expected) << argument;
    }
}

struct SplitCase {
    const char* parameters;
    std::vector<std::string> expected;
};

TEST(SplitWindowsCommandLine, FollowsTheWindowsRules) {
    const SplitCase cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  a   b  ", {"a", "b"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"("")", {""}},
        {R"("" "")", {"", ""}},
        {R"(a"b c"d)", {"ab cd"}},
        // Backslashes are literal unless a quote follows them.
        {R"(C:\dir\ C:\a\\b)", {R"(C:\dir\)", R"(C:\a\\b)"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"("C:\my dir\\")", {R"(C:\my dir\)"}},
        {R"(\")", {R"(")"}},
        // Inside quotes "" is a literal quote that also ends the quoted part.
        {R"("a""b")", {R"(a"b)"}},
        {R"("a""b c")", {R"(a"b)", "c"}},
        {R"(""")", {R"(")"}},
        {R"("""")", {R"(")"}},
        // An open quote runs to the end.
        {R"("a b)", {"a b"}},
        // Only blanks and tabs separate; other characters belong to the argument.
        {"a\nb\rc", {"a\nb\rc"}},
        {"\"\xC3\xA9 \xE2\x9C\xA6\" /D=C:\\x", {"\xC3\xA9 \xE2\x9C\xA6", "/D=C:\\x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_windows_command_line(c.parameters), c.expected) << c.parameters;
    }
}

}  // namespace
}  // namespace kestrune::platform
