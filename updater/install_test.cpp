/*
 * Checks the installer hand-off at three depths: recognise_payload and launch_command run through
 * tables of cases, prepare_installer works on a real temporary directory, and install runs up to a
 * refusal, a failed launch or a successful one. The InstallHandOff fixture points TMPDIR at its
 * own directory and fills an Update that the tests then adjust. Tests that call work_directory()
 * need exactly one entry in there, so they first delete what earlier attempts left. A successful
 * install ends its process, which is why the last test runs it in a forked child and reads the
 * started program's output through a pipe.
 */
#include "updater/install.h"
#include "tests/support/zip_fixture.h"

#include "platform/files.h"
#include "platform/launch.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::updater {
namespace {

using testing::make_zip;
using testing::ZipEntry;
using testing::read_file;

// The range constructor converts each char to an unsigned byte, so "\xD0" becomes 0xD0 even where
// char is signed. Zero bytes survive as long as the view's length covers them.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// The order of a directory listing is unspecified, so the paths are sorted to make comparisons
// with a fixed list repeatable.
std::vector<std::filesystem::path> children(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> found(std::filesystem::directory_iterator(directory), {});
    std::sort(found.begin(), found.end());
    return found;
}

TEST(RecognisePayload, ByTheFirstBytes) {
    // An empty kind marks bytes that must be refused.
    struct Case {
        std::string bytes;
        std::optional<PayloadKind> kind;
    };
    // The explicit length 4 keeps the zero bytes, at which a plain literal would be cut off.
    // Several rows are near misses: seven of the eight MSI bytes, three of the four ZIP bytes,
    // seven of the eight spanning-marker bytes. "\x7F" and "ELF" are separate literals because E
    // is a hex digit and would otherwise join the escape.
    const Case cases[] = {
        {std::string("MZ\0\0", 4), PayloadKind::Nsis},
        {"MZ", PayloadKind::Nsis},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", PayloadKind::Msi},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A", std::nullopt},
        {"PK\x03\x04", PayloadKind::Zip},
        {"PK\x05\x06", PayloadKind::Zip},
        {"PK\x07\x08", PayloadKind::Zip},
        {"PK\x01\x02", std::nullopt},
        {"PK\x03", std::nullopt},
        {"PK00PK\x03\x04", PayloadKind::Zip},
        {"PK00PK\x03", std::nullopt},
        // ZIP is tried first, so an archive is never taken for an installer.
        {"PK\x03\x04MZ", PayloadKind::Zip},
        {"M", std::nullopt},
        {"", std::nullopt},
        {"\x7F" "ELF", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto kind = recognise_payload(bytes_of(c.bytes));
        if (c.kind) {
            EXPECT_EQ(kind, *c.kind) << c.bytes;
        } else {
            EXPECT_EQ(kind, fail("invalid updater binary format")) << c.bytes;
        }
    }
}

// Three modes, two kinds, both restart flags and two sets of arguments give the first 24 rows; the
// rows after them cover the documented examples and the edge cases.
TEST(LaunchCommand, EveryModeKindAndRestartFlag) {
    using enum InstallMode;
    // These paths need not exist, because launch_command only builds strings.
    const PreparedInstaller nsis{InstallerKind::Nsis, "/tmp/w/Kestrune-0.2.0-installer.exe", true};
    const PreparedInstaller msi{InstallerKind::Msi, "/tmp/w/Kestrune-0.2.0-installer.msi", true};
    // The first element is the program path, which launch_command drops, so a list of one stands
    // for no arguments.
    const std::vector<std::string> no_arguments{"C:\\Kestrune\\kestrune.exe"};
    const std::vector<std::string> arguments{"C:\\Kestrune\\kestrune.exe", "--minimized", "my file"};
    // In the NSIS rows this must come out last, since NSIS takes /D= only as the final parameter.
    // In the MSI rows it comes before the AUTOLAUNCHAPP and LAUNCHAPPARGS properties.
    const std::vector<std::string> extra{"/D=C:\\Apps"};
    const std::optional<std::string> windows = "C:\\Windows";
    const std::string msiexec = "C:\\Windows\\System32\\msiexec.exe";
    const std::string nsis_path = nsis.path.string();
    const std::string msi_begin = "/i \"/tmp/w/Kestrune-0.2.0-installer.msi\" ";

    // The reference members let rows share the constants above. A row that writes its launcher
    // list in place binds to a temporary, whose life the braced initialisation extends to that of
    // the array.
    struct Case {
        InstallMode mode;
        const PreparedInstaller& installer;
        bool restart;
        const std::vector<std::string>& launcher;
        std::vector<std::string> extra;
        std::optional<std::string> system_root;
        std::string file;
        std::string parameters;
    };
    // Without a restart the launcher's arguments disappear from the expected string, while the
    // extra installer arguments stay. /R appears with Quiet and Passive only, and BasicUi relies
    // on /ARGS alone. For MSI the launcher's arguments form one quoted property, so inner quotes
    // are doubled: --minimized "my file" becomes LAUNCHAPPARGS="--minimized ""my file""".
    const Case cases[] = {
        {BasicUi, nsis, true, no_arguments, {}, windows, nsis_path, "/UPDATE /ARGS"},
        {BasicUi, nsis, true, arguments, extra, windows, nsis_path, R"(/UPDATE /ARGS --minimized "my file" /D=C:\Apps)"},
        {BasicUi, nsis, false, no_arguments, {}, windows, nsis_path, "/UPDATE"},
        {BasicUi, nsis, false, arguments, extra, windows, nsis_path, R"(/UPDATE /D=C:\Apps)"},
        {Quiet, nsis, true, no_arguments, {}, windows, nsis_path, "/S /UPDATE /R /ARGS"},
        {Quiet, nsis, true, arguments, extra, windows, nsis_path, R"(/S /UPDATE /R /ARGS --minimized "my file" /D=C:\Apps)"},
        {Quiet, nsis, false, no_arguments, {}, windows, nsis_path, "/S /UPDATE"},
        {Quiet, nsis, false, arguments, extra, windows, nsis_path, R"(/S /UPDATE /D=C:\Apps)"},
        {Passive, nsis, true, no_arguments, {}, windows, nsis_path, "/P /UPDATE /R /ARGS"},
        {Passive, nsis, true, arguments, extra, windows, nsis_path, R"(/P /UPDATE /R /ARGS --minimized "my file" /D=C:\Apps)"},
        {Passive, nsis, false, no_arguments, {}, windows, nsis_path, "/P /UPDATE"},
        {Passive, nsis, false, arguments, extra, windows, nsis_path, R"(/P /UPDATE /D=C:\Apps)"},
        {BasicUi, msi, true, no_arguments, {}, windows, msiexec, msi_begin + R"(/qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
        {BasicUi, msi, true, arguments, extra, windows, msiexec, msi_begin + R"(/qb+ /promptrestart /D=C:\Apps AUTOLAUNCHAPP=True LAUNCHAPPARGS="--minimized ""my file""")"},
        {BasicUi, msi, false, no_arguments, {}, windows, msiexec, msi_begin + "/qb+ /promptrestart"},
        {BasicUi, msi, false, arguments, extra, windows, msiexec, msi_begin + R"(/qb+ /promptrestart /D=C:\Apps)"},
        {Quiet, msi, true, no_arguments, {}, windows, msiexec, msi_begin + R"(/quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
        {Quiet, msi, true, arguments, extra, windows, msiexec, msi_begin + R"(/quiet /promptrestart /D=C:\Apps AUTOLAUNCHAPP=True LAUNCHAPPARGS="--minimized ""my file""")"},
        {Quiet, msi, false, no_arguments, {}, windows, msiexec, msi_begin + "/quiet /promptrestart"},
        {Quiet, msi, false, arguments, extra, windows, msiexec, msi_begin + R"(/quiet /promptrestart /D=C:\Apps)"},
        {Passive, msi, true, no_arguments, {}, windows, msiexec, msi_begin + R"(/passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
        {Passive, msi, true, arguments, extra, windows, msiexec, msi_begin + R"(/passive /promptrestart /D=C:\Apps AUTOLAUNCHAPP=True LAUNCHAPPARGS="--minimized ""my file""")"},
        {Passive, msi, false, no_arguments, {}, windows, msiexec, msi_begin + "/passive /promptrestart"},
        {Passive, msi, false, arguments, extra, windows, msiexec, msi_begin + R"(/passive /promptrestart /D=C:\Apps)"},
        // The documented examples, as written there.
        {Quiet, nsis, false, no_arguments, extra, windows, nsis_path, R"(/S /UPDATE /D=C:\Apps)"},
        {BasicUi, nsis, true, {"kestrune", "--minimized"}, {}, windows, nsis_path, "/UPDATE /ARGS --minimized"},
        {Passive, msi, true, {"kestrune", "--profile", "my file"}, {}, windows, msiexec,
         msi_begin + R"(/passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--profile ""my file""")"},
        // Without a usable SYSTEMROOT the shell finds msiexec on its own.
        {Passive, msi, false, no_arguments, {}, std::nullopt, "msiexec.exe", msi_begin + "/passive /promptrestart"},
        // An empty command line (no program path either) adds nothing.
        {Passive, nsis, true, {}, {}, windows, nsis_path, "/P /UPDATE /R /ARGS"},
    };
    for (const auto& c : cases) {
        Update update;
        update.install_mode = c.mode;
        update.restart_after_install = c.restart;
        update.launcher_args = c.launcher;
        update.installer_args = c.extra;
        // The system root is passed in and not read from the environment, so Windows command lines
        // can be checked on this system.
        const LaunchCommand command = launch_command(c.installer, update, c.system_root);
        EXPECT_EQ(command.file, c.file) << c.parameters;
        EXPECT_EQ(command.parameters, c.parameters);
    }
}

// Runs each test with TMPDIR pointing into a directory of its own.
class InstallHandOff : public ::testing::Test {
protected:
    void SetUp() override {
        // saved_tmpdir_ stays empty when the variable was not set, which tells TearDown to unset
        // it again and not to restore an empty value.
        if (const char* value = std::getenv("TMPDIR")) {
            saved_tmpdir_ = value;
        }
        // Others may list and enter the directory but not write to it. The read-only test needs
        // this: when started as root it switches to an ordinary user, who must still be able to
        // reach the directories inside.
        std::filesystem::permissions(temp_.path(), std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec);
        setenv("TMPDIR", temp_.path().c_str(), 1);
        // With the variable gone, an MSI launch uses the bare name msiexec.exe, whatever the
        // environment of the test run holds.
        unsetenv("SYSTEMROOT");
        update_.product_name = "Kestrune";
        update_.version = "0.2.0";
        // Only the program path, so by default there are no arguments to pass on.
        update_.launcher_args = {"/opt/kestrune/kestrune"};
    }
    void TearDown() override {
        if (saved_tmpdir_) {
            setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

    // The one work directory the hand-off made.
    std::filesystem::path work_directory() {
        const auto found = children(temp_.path());
        // A failed EXPECT does not leave the function, and ASSERT cannot be used in one that
        // returns a value. The next line therefore handles an empty list itself, as front() on it
        // would be undefined.
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? std::filesystem::path() : found.front();
    }

    kestrune::testing::TempDir temp_;
    std::optional<std::string> saved_tmpdir_;
    Update update_;
};

TEST_F(InstallHandOff, RawInstallersAreWrittenUnderTheProductAndVersion) {
    // The length 5 keeps the zero byte inside the first payload, so the comparison of contents
    // below covers it too.
    const struct {
        std::string bytes;
        InstallerKind kind;
        const char* name;
    } cases[] = {
        {std::string("MZ\x90\0\x03", 5), InstallerKind::Nsis, "Kestrune-0.2.0-installer.exe"},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package", InstallerKind::Msi, "Kestrune-0.2.0-installer.msi"},
    };
    // Each round leaves its own work directory, so the checks start from the returned path and not
    // from work_directory(), which expects a single one.
    for (const auto& c : cases) {
        const auto prepared = prepare_installer(update_, bytes_of(c.bytes));
        ASSERT_TRUE(prepared) << prepared.error().text;
        EXPECT_EQ(prepared->kind, c.kind);
        EXPECT_TRUE(prepared->remove_on_failure);
        EXPECT_EQ(prepared->path.filename(), c.name);
        // regex_match has to cover the whole name, so the random part is exactly six letters or
        // digits.
        EXPECT_TRUE(std::regex_match(prepared->path.parent_path().filename().string(),
                                     std::regex("Kestrune-0\\.2\\.0-updater-[A-Za-z0-9]{6}")));
        EXPECT_EQ(prepared->path.parent_path().parent_path(), temp_.path());
        EXPECT_EQ(read_file(prepared->path), c.bytes);
    }
}

TEST_F(InstallHandOff, ArchivesYieldTheirFirstTopLevelInstaller) {
    // The first .exe in the archive lies in a subdirectory and must be passed over; the search
    // looks at the top level only and so finds Kestrune.msi.
    const auto nested = prepare_installer(update_, make_zip({
                                                       {"tools/", "", AE_IFDIR},
                                                       {"tools/inner.exe", "MZ"},
                                                       {"Kestrune.msi", "package"},
                                                   }));
    ASSERT_TRUE(nested) << nested.error().text;
    EXPECT_EQ(nested->kind, InstallerKind::Msi);
    EXPECT_EQ(nested->path.filename(), "Kestrune.msi");
    EXPECT_FALSE(nested->remove_on_failure);
    // The whole archive is extracted, not just the entry that gets chosen.
    EXPECT_TRUE(std::filesystem::exists(nested->path.parent_path() / "tools/inner.exe"));

    // An archive that starts with the spanning marker of a split archive.
    std::filesystem::remove_all(nested->path.parent_path());
    auto spanned = make_zip({{"setup.exe", "MZ"}});
    // Put in front of the local header's PK\x03\x04, these four bytes complete the eight-byte
    // marker. They also move the archive's contents four bytes away from the offsets recorded in
    // it, and extraction must still succeed.
    spanned.insert(spanned.begin(), {'P', 'K', '0', '0'});
    const auto from_spanned = prepare_installer(update_, spanned);
    ASSERT_TRUE(from_spanned) << from_spanned.error().text;
    EXPECT_EQ(read_file(from_spanned->path), "MZ");

    // The extension is compared case-sensitively; the extracted files stay.
    std::filesystem::remove_all(from_spanned->path.parent_path());
    EXPECT_EQ(prepare_installer(update_, make_zip({{"readme.txt", "hi"}, {"setup.EXE", "MZ"}})),
              fail("binary for the current target not found in the archive"));
    // work_directory() works here because the two remove_all calls above left this attempt's
    // directory as the only one. The expected list is already in sorted order.
    EXPECT_EQ(children(work_directory()),
              (std::vector<std::filesystem::path>{work_directory() / "readme.txt", work_directory() / "setup.EXE"}));
}

TEST_F(InstallHandOff, HostileArchivesAreRefusedInsideTheWorkDirectory) {
    // From the work directory, two steps up lead to the parent of temp_, which is where the last
    // check looks for the file.
    const auto result = prepare_installer(update_, make_zip({{"../../evil.exe", "MZ"}}));
    EXPECT_EQ(result, fail(R"(refused archive entry "../../evil.exe": its path leads outside the destination)"));
    // The work directory is made before extraction starts, so it exists after the refusal but
    // holds nothing.
    EXPECT_TRUE(children(work_directory()).empty());
    EXPECT_FALSE(std::filesystem::exists(temp_.path().parent_path() / "evil.exe"));
}

TEST_F(InstallHandOff, WorkDirectoryUnderRelativeOrMissingTempDirectory) {
    // Relative: made absolute against the current directory.
    std::filesystem::create_directory(temp_ / "relative");
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(temp_.path());
    setenv("TMPDIR", "relative", 1);
    const auto prepared = prepare_installer(update_, bytes_of("MZ"));
    // Restored before the assertion, because a failing ASSERT returns from the test at once and
    // would leave later tests in the wrong current directory.
    std::filesystem::current_path(saved);
    ASSERT_TRUE(prepared) << prepared.error().text;
    EXPECT_TRUE(prepared->path.is_absolute());
    EXPECT_EQ(prepared->path.parent_path().parent_path(), temp_ / "relative");

    // Missing: the system's text and the directory that could not be made.
    setenv("TMPDIR", (temp_ / "missing").c_str(), 1);
    // The temporary directory itself is not created on demand, so making the work directory inside
    // it fails. The message names that work directory, whose random ending calls for a pattern.
    const auto missing = prepare_installer(update_, bytes_of("MZ"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(std::regex_match(missing.error().text,
                                 std::regex(R"(No such file or directory \(os error 2\) at path ")" +
                                            (temp_ / "missing").string() +
                                            R"(/Kestrune-0\.2\.0-updater-[A-Za-z0-9]{6}")")))
        << missing.error().text;
}

TEST_F(InstallHandOff, WorkDirectoryUnderReadOnlyTempDirectory) {
    const auto read_only = temp_ / "read-only";
    std::filesystem::create_directory(read_only);
    // Set after the directory is created: everyone may read and enter it, and nobody, the owner
    // included, may write.
    std::filesystem::permissions(read_only, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    setenv("TMPDIR", read_only.c_str(), 1);
    // Permissions do not hold back root, so the attempt runs as an ordinary user.
    int pipe_fds[2];
    // The child has its own copy of memory after the fork, so the pipe is how its error text gets
    // back to the parent.
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The group has to change first, since a process that has given up root may no longer
        // change its group. A user who is not root skips both calls. Exit code 2 marks a switch
        // that did not work.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            _exit(2);
        }
        const auto result = prepare_installer(update_, bytes_of("MZ"));
        // If the directory is created after all, the word "created" reaches the parent and fails
        // the pattern there.
        const std::string text = result ? "created" : result.error().text;
        // _exit ends the child without running the fixture's clean-up or the rest of the test
        // program, both of which belong to the parent. Exit code 3 marks an incomplete write.
        _exit(::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    // read returns 0 only once every write end is closed, so the parent had to close its own first
    // or this loop would wait forever.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit codes 2 and 3 stop the test here, before an empty or partial text is compared.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(Permission denied \(os error 13\) at path ")" + read_only.string() +
                         R"(/Kestrune-0\.2\.0-updater-[A-Za-z0-9]{6}")")))
        << text;
}

TEST_F(InstallHandOff, FailedLaunchRemovesTheWrittenInstallerAndKeepsTheDirectory) {
    // remove_in_hook deletes the installer from within the before-exit hook, that is, after it was
    // written and before it is launched.
    struct Case {
        const char* what;
        std::string bytes;
        bool remove_in_hook;
        std::string text;
    };
    const Case cases[] = {
        // Windows bytes are no format this system can run.
        {"not executable", std::string("MZ\x90\0", 4), false, "no application is associated with the installer"},
        {"gone before the launch", "MZ", true, platform::os_error_text(ENOENT)},
        // No SYSTEMROOT and no msiexec on this system.
        {"no msiexec", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", false, platform::os_error_text(ENOENT)},
    };
    for (const auto& c : cases) {
        // Clears the directory left by the previous case, so that work_directory() finds exactly
        // one again.
        for (const auto& entry : children(temp_.path())) {
            std::filesystem::remove_all(entry);
        }
        int hook_runs = 0;
        // The hook finding one file shows that the installer is written before the hook runs. A
        // failing ASSERT_EQ in here leaves only the lambda, not the test. The captured locals last
        // for one round, and each round assigns a new hook.
        update_.on_before_exit = [&] {
            ++hook_runs;
            const auto installer = children(work_directory());
            ASSERT_EQ(installer.size(), 1u);
            if (c.remove_in_hook) {
                std::filesystem::remove(installer.front());
            }
        };
        // install returns only on failure; a launch that counted as started would end the whole
        // test process with code 0.
        EXPECT_EQ(install(update_, bytes_of(c.bytes)).error(), Error{c.text}) << c.what;
        EXPECT_EQ(hook_runs, 1) << c.what;
        EXPECT_TRUE(std::filesystem::is_directory(work_directory())) << c.what;
        // The directory stays and the file is gone. In the case where the hook already deleted it,
        // the clean-up has nothing left to remove, and the launch error is still the one reported.
        EXPECT_TRUE(children(work_directory()).empty()) << c.what;
    }
}

TEST_F(InstallHandOff, FailuresBeforeTheLaunchLeaveTheHookUnrun) {
    bool hook_ran = false;
    update_.on_before_exit = [&] { hook_ran = true; };
    // The two calls fail at different depths: "M" is refused before a directory is made, the
    // archive only after it has been extracted and searched.
    EXPECT_EQ(install(update_, bytes_of("M")).error(), Error{"invalid updater binary format"});
    EXPECT_EQ(install(update_, make_zip({{"readme.txt", "hi"}})).error(),
              Error{"binary for the current target not found in the archive"});
    EXPECT_FALSE(hook_ran);
}

// NSIS's own switch scan ends a quoted item at any quote, escaped or not: an argument holding a
// quote and something that gets it quoted could hand the installer a switch of its own.
TEST_F(InstallHandOff, RefusesArgumentsThatCouldSwitchTheInstaller) {
    const auto hook_marker = temp_ / "hook-ran";
    update_.on_before_exit = [&] { std::ofstream(hook_marker) << "yes"; };
    // The first value combines a quote with blanks, the second a quote with a slash, and the third
    // has all of these.
    for (const std::string argument : {"--name=John \"Jo\" Doe", R"(\\"/S)", "\" /D=C:\\evil"}) {
        SCOPED_TRACE(argument);
        // The program path holds slashes too but is dropped before the check, and --plain passes
        // it, so the message must name the third element.
        update_.launcher_args = {"/opt/kestrune/kestrune", "--plain", argument};
        const Error error = install(update_, bytes_of("MZ")).error();
        EXPECT_EQ(error.text, "the launcher argument `" + argument +
                                  "` cannot be handed to the installer: it holds a double quote together with a "
                                  "blank, a tab or a slash");
        // The arguments are checked ahead of the hook, so a refused update must not leave the
        // marker file.
        EXPECT_FALSE(std::filesystem::exists(hook_marker));
    }
}

// The real thing: an archive holding a program that reports its arguments, installed
// in a child process that must end with code 0 once the program has started.
TEST_F(InstallHandOff, LaunchesTheInstallerWithTheLauncherArgumentsAndEnds) {
    const std::string program = read_file(KESTRUNE_ARGV_RECORDER);
    ASSERT_FALSE(program.empty());
    // The text file must be passed over in the search, and mode 0755 lets the extracted program be
    // run.
    const auto archive = make_zip({{"readme.txt", "hi"}, {"kestrune-setup.exe", program, AE_IFREG, "", 0755}});

    // Every argument the NSIS hand-off accepts (a quote together with a blank, a tab or a slash
    // is refused: see RefusesArgumentsThatCouldSwitchTheInstaller).
    const std::vector<std::string> hostile{
        "--profile",      "my file",        R"(a"b)",          R"(C:\dir\)",   R"(C:\my dir\)", "",
        "--url=/x",       R"(--name=Jo"hn)", "k=v=w",          "line\nbreak",  R"(\\"\\)",
        "\xC3\xA9l\xC3\xA8ve \xE2\x9C\xA6", R"(trailing\\)",
    };
    update_.launcher_args = {"/opt/kestrune/kestrune"};
    // Inserted behind the program path, which is dropped, so that the first of these values is not
    // lost with it.
    update_.launcher_args.insert(update_.launcher_args.end(), hostile.begin(), hostile.end());
    update_.installer_args = {"/D=C:\\Apps"};
    const auto hook_marker = temp_ / "hook-ran";
    update_.on_before_exit = [&] { std::ofstream(hook_marker) << "yes"; };

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The installer inherits standard output: that is where it reports.
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // Control gets past this call only if the launch failed; exit code 3 then sets that apart
        // from the 0 of a successful hand-off.
        const Error error = install(update_, archive).error();
        std::fprintf(stderr, "install returned: %s\n", error.text.c_str());
        _exit(3);
    }
    ::close(pipe_fds[1]);
    std::string output;
    char buffer[4096];
    // The started program inherited the write end as its standard output, so the loop ends only
    // when that program has finished too, even if the child that launched it ended earlier.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The hook ran in the child, whose variables the parent cannot see, so it leaves its trace in
    // a file.
    EXPECT_EQ(read_file(hook_marker), "yes");

    std::vector<std::string> received;
    // Each argument ends with a zero byte, so "/P\0/UPDATE\0" gives "/P" from 0 to 2 and "/UPDATE"
    // from 3. Two zero bytes in a row give an empty string, which keeps the empty argument in the
    // list.
    for (std::size_t start = 0, end; (end = output.find('\0', start)) != std::string::npos; start = end + 1) {
        received.push_back(output.substr(start, end - start));
    }
    // The test leaves the install mode and the restart flag alone, so /P and /R show that an
    // Update is passive and restarts by default.
    std::vector<std::string> expected{"/P", "/UPDATE", "/R", "/ARGS"};
    expected.insert(expected.end(), hostile.begin(), hostile.end());
    expected.push_back("/D=C:\\Apps");
    // Comparing whole lists also checks the order and count, so an argument split in two or joined
    // to its neighbour would show up.
    EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace kestrune::updater
