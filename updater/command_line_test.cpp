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

// NSIS's own switch scan as its exe head runs it over the whole command line: blank-separated
// items, a quoted item running to the next double quote (a backslash escapes nothing); /S and
// /NCRC count when the item ends after them, /D= when a blank precedes it. Returns the switches
// it found.
std::vector<std::string> nsis_switch_scan(std::string_view line) {
    std::vector<std::string> found;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        char end = ' ';
        if (i < line.size() && line[i] == '"') {
            end = '"';
            ++i;
        }
        if (i < line.size() && line[i] == '/') {
            const auto ends_at = [&](std::size_t at) { return at >= line.size() || line[at] == ' '; };
            if (line.compare(i + 1, 1, "S") == 0 && ends_at(i + 2)) found.emplace_back("/S");
            if (line.compare(i + 1, 4, "NCRC") == 0 && ends_at(i + 5)) found.emplace_back("/NCRC");
            if (i > 0 && line[i - 1] == ' ' && line.compare(i + 1, 2, "D=") == 0) {
                found.push_back(std::string(line.substr(i)));
                break;
            }
        }
        i = line.find(end, i);
        if (i == std::string_view::npos) break;
        ++i;
    }
    return found;
}

// Every argument the check lets through leaves NSIS's scan without a switch; every one that
// would show NSIS a switch is refused, naming the argument.
TEST(NsisArguments, NoLauncherArgumentCanSwitchTheInstaller) {
    const std::vector<std::string> accepted = {
        "", R"(a"b)", "\"", R"("")", R"(--name=Jo"e)", R"(C:\my dir\)", "/S", "/NCRC", R"(/D=C:\x)", "x /S",
        "a /D=C:\\x", "--page /updates", R"(\\")", "tab\t/S",
    };
    for (const auto& argument : accepted) {
        const std::vector<std::string> launcher{argument, "/S", "z"};
        ASSERT_TRUE(check_nsis_launcher_arguments(launcher)) << argument;
        const auto line = join_parameters(nsis_arguments(InstallMode::Passive, true, launcher, {}));
        EXPECT_EQ(nsis_switch_scan(line), std::vector<std::string>{}) << line;
    }
    const std::vector<std::string> refused = {
        R"(x" /S )", R"(y" /D=C:\elsewhere)", R"(a ")", R"(q" /NCRC )",
    };
    for (const auto& argument : refused) {
        // Without the check, each of these shows NSIS a switch.
        const std::vector<std::string> launcher{argument, "b /S c"};
        EXPECT_NE(nsis_switch_scan(join_parameters(nsis_arguments(InstallMode::Passive, true, launcher, {}))),
                  std::vector<std::string>{}) << argument;
        EXPECT_EQ(check_nsis_launcher_arguments(launcher),
                  fail("the launcher argument `" + argument +
                       "` cannot be handed to the installer: it holds a double quote together with a blank, a tab "
                       "or a slash"));
    }
}

}  // namespace
}  // namespace kestrune::updater
