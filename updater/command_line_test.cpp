#include "updater/command_line.h"

#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

namespace kestrune::updater {
namespace {

TEST(EscapeMsiArgument, QuotesAreDoubledInsideDoubledQuotes) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(--name=John "Jo" Doe)", R"(--name=""John """"Jo"""" Doe"")"},
        {"", R"("""")"},
        {"--verbose", "--verbose"},
        {"-x=a b", R"(-x=""a b"")"},
        {"a b", R"(""a b"")"},
        {"my file", R"(""my file"")"},
        {R"(say"hi)", R"(""say""""hi"")"},
        // No leading hyphen: the name part is quoted too.
        {"x=a b", R"(""x=a b"")"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
    };
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(escape_msi_argument(argument), expected) << argument;
    }
}

// Whatever a launcher argument holds, the installer's command line splits back into
// exactly the launcher's arguments after "/ARGS": none can add or merge an argument.
TEST(NsisArguments, LauncherArgumentsArriveExactly) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"", ""},
        {R"(a"b)", R"(C:\dir\)", R"(C:\my dir\)", "--url=/x"},
        {R"(\)", R"(\\)", R"(\")", R"(\\")", R"(" /evil)", R"(x" "/S)"},
        {"line\nbreak", "cr\rhere", "tab\tin", "  lead and trail  "},
        {"--name=John \"Jo\" Doe", "k=v", "=", "/R", "/ARGS"},
        {"\xC3\xA9l\xC3\xA8ve", "\xE2\x9C\xA6 Kestrune", "\xF0\x9F\x8E\xAE/\\\""},
        {R"(ends with quote")", R"(ends with backslashes\\\)", R"(""")"},
    };
    for (const auto& launcher : cases) {
        const auto items = nsis_arguments(InstallMode::Passive, true, launcher, {});
        const auto split = platform::split_windows_command_line(join_parameters(items));
        const std::vector<std::string> expected_head{"/P", "/UPDATE", "/R", "/ARGS"};
        ASSERT_GE(split.size(), expected_head.size());
        EXPECT_EQ(std::vector<std::string>(split.begin(), split.begin() + 4), expected_head);
        EXPECT_EQ(std::vector<std::string>(split.begin() + 4, split.end()), launcher);
    }
}

}  // namespace
}  // namespace kestrune::updater
