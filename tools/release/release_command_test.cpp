// `release` from installers to the folder to upload: a sample release with two installers
// under three platform keys, proven by minisign and read back by the launcher's own reader;
// then each refusal, and an interruption, which leave no folder and nothing beside it or in
// the temporary folder.
#include "lib/base64.h"
#include "tests/support/minisign_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::MinisignFixture;
using testing::ProgramRun;

// The tests pass this as SOURCE_DATE_EPOCH, and it has to come back in two forms: as the
// manifest's `pub_date` and as the timestamp in the signatures' trusted comments. Both are
// compared as exact text, so a change here needs the expected date changed too.
constexpr const char* kEpoch = "1797523726";  // 2026-12-17T16:08:46Z
constexpr const char* kBase = "https://downloads.example.net/launcher";
// The space matters: it must become `%20` in the manifest's address, while the file in the release
// folder and the `file:` part of the trusted comment keep it as it is.
const std::string kSetup = "Kestrune Setup.exe";

// The stream is a temporary, closed when the statement ends, so a tool started next reads complete
// bytes. An existing file is emptied first.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each test gets fresh keys, installers and archives from SetUp, then runs the built tool as a
// child process: through tool(), or through start_tool() and finish_tool() when something must
// happen while it runs. release_args() gives a command line that succeeds, so a test changes just
// the part it is about.
class ReleaseCommandTest : public ::testing::Test {
protected:
    // The `release` pair signs; `other` exists to be the wrong public key. The keys come from the
    // tool itself, and a fatal failure here makes GoogleTest skip the test's body.
    void SetUp() override {
        for (const auto* name : {"release", "other"}) {
            ASSERT_EQ(tool({"keygen", "--secret-key", std::string(name) + ".key", "--public-key",
                            std::string(name) + ".pub", "--unencrypted"}).exit_code, 0);
        }
        write_file(dir() / kSetup, "MZ the setup program");
        // The length counts the eight leading bytes and the twelve of ` the package`. It must
        // follow the text if that changes: a larger number would read past the literal.
        write_file(dir() / "kestrune.msi", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 the package", 20));
        write_file(dir() / "notes.txt", "not an installer");
        fs::create_directory(dir() / "sub");
        // The same file name with other content, for the case of two installers that would take
        // one address. `sub` also serves as the output folder that already exists.
        write_file(dir() / "sub" / kSetup, "MZ another setup program");
        // Three archives for three outcomes: an installer at the top level beside another file,
        // which is released; one a folder down, where a launcher does not look; and an entry whose
        // path climbs out of the destination.
        write_zip("setup.zip", {{"README.txt", "read me"}, {kSetup, "MZ the setup program"}});
        write_zip("nested.zip", {{"dist/", "", AE_IFDIR}, {"dist/" + kSetup, "MZ the setup program"}});
        write_zip("outside.zip", {{"../" + kSetup, "MZ the setup program"}});
        // The current version is this build's, as the tool says; a release is newer than it.
        const auto version = tool({"--version"});
        // The output is the program's name, a space, the version and a line break. The text after
        // the space is kept, and pop_back() drops the line break.
        current_ = version.out.substr(version.out.find(' ') + 1);
        current_.pop_back();
        const auto first_dot = current_.find('.'), second_dot = current_.find('.', first_dot + 1);
        // The key this build's launchers verify with, as its public-key file names it.
        const auto build_key = base64::decode(KESTRUNE_BUILD_PUBKEY).value();
        const std::string build_key_file(build_key.begin(), build_key.end());
        // 39 is the length of `untrusted comment: minisign public key `, so what is left of the
        // first line is the key id. The refusal of the build's own key must print exactly this id.
        build_key_id_ = build_key_file.substr(39, build_key_file.find('\n') - 39);
        // Raises the middle number and sets the last to 0: for `0.4.2` the dots are at 1 and 3, so
        // the parts are `0.`, 4 + 1 and `.0`, giving `0.5.0`.
        newer_ = current_.substr(0, first_dot + 1) +
                 std::to_string(std::stoi(current_.substr(first_dot + 1, second_dot - first_dot - 1)) + 1) + ".0";
    }

    const fs::path& dir() const { return dir_.path(); }

    void write_zip(const std::string& name, const std::vector<testing::ZipEntry>& entries) {
        const auto bytes = testing::make_zip(entries);
        write_file(dir() / name, std::string(bytes.begin(), bytes.end()));
    }

    // The tool's temporary folder holds nothing once it has ended.
    void expect_no_temporary_files() const {
        // Goes into subfolders too and reports each leftover by its path without stopping, so one
        // run names them all.
        for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) ADD_FAILURE() << entry.path();
    }

    // The tool, started in dir() with the sample's environment and `env` over it; its output
    // goes to files of scratch_.
    pid_t start_tool(const std::vector<std::string>& args, std::map<std::string, std::string> env, std::string& failure) {
        // insert() leaves a key that is already there alone, which is what lets the caller's `env`
        // win over the sample's values.
        env.insert({{"SOURCE_DATE_EPOCH", kEpoch}, {"TMPDIR", temp_.path().string()}});
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child starts in dir(), so relative arguments such as `release.key`, `kestrune.msi`
        // and `upload` resolve there while the test process keeps its own working folder.
        posix_spawn_file_actions_addchdir_np(&actions, dir().c_str());
        const auto out = (scratch_ / "out").string(), err = (scratch_ / "err").string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A result of 0 means that no child was started; `failure` then says why, and there is
        // nothing to wait for.
        const pid_t child = testing::start_program(testing::built_program("kestrune-release"), args, env, actions, failure);
        posix_spawn_file_actions_destroy(&actions);
        return child;
    }

    // Waits first and reads afterwards, so the files hold the tool's whole output. Each run writes
    // the same two files, so a run must be finished before the next one starts.
    ProgramRun finish_tool(pid_t child) {
        ProgramRun run;
        testing::wait_program(child, run);
        run.out = testing::read_file(scratch_ / "out");
        run.err = testing::read_file(scratch_ / "err");
        return run;
    }

    ProgramRun tool(const std::vector<std::string>& args) {
        ProgramRun run;
        const pid_t child = start_tool(args, {}, run.err);
        if (child == 0) return run;
        return finish_tool(child);
    }

    // `--pubkey` takes the whole public-key file in base64, its comment line included, not just
    // the key line.
    std::string pubkey(const std::string& name) const { return base64::encode(testing::read_file(dir() / (name + ".pub"))); }

    // The sample release's command line, with `changed` options given other values and, when
    // `platforms` is not empty, those platforms in place of the sample's three.
    std::vector<std::string> release_args(const std::map<std::string, std::string>& changed = {},
                                          const std::vector<std::string>& platforms = {}) const {
        // The map gives one value for each option, so an entry of `changed` replaces the sample's
        // value instead of adding a second option to the command line.
        std::map<std::string, std::string> options{{"--version", newer_},      {"--notes", "Bridges and boats"},
                                                   {"--key", "release.key"},    {"--pubkey", pubkey("release")},
                                                   {"--base-url", kBase},       {"--output", "upload"}};
        for (const auto& [name, value] : changed) options[name] = value;
        std::vector<std::string> args{"release"};
        for (const auto& [name, value] : options) {
            // An empty value drops the option altogether. That is how a test leaves out `--pubkey`
            // and makes the tool fall back on the build's key.
            if (!value.empty()) args.insert(args.end(), {name, value});
        }
        // Platforms come from a list, not from the map, because `--platform` repeats and its order
        // counts: the tool prints its `proven` lines in that order.
        for (const auto& platform : platforms.empty() ? std::vector<std::string>{"windows-x86_64-nsis=" + kSetup,
                                                                                 "windows-x86_64=" + kSetup,
                                                                                 "windows-x86_64-msi=kestrune.msi"}
                                                      : platforms) {
            args.insert(args.end(), {"--platform", platform});
        }
        return args;
    }

    std::set<std::string> listing(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }

    // Three folders kept apart: the tool works in `dir_`, its captured output and the pause marker
    // go to `scratch_`, and `temp_` is its TMPDIR. Leftovers can therefore be looked for in `dir_`
    // and `temp_` without the tests' own files getting in the way.
    testing::TempDir dir_;
    testing::TempDir scratch_;
    testing::TempDir temp_;
    std::string current_;
    std::string newer_;
    std::string build_key_id_;
};

TEST_F(ReleaseCommandTest, LeavesExactlyWhatToUploadProven) {
    const auto run = tool(release_args());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string setup_url = std::string(kBase) + "/Kestrune%20Setup.exe";
    const std::string msi_url = std::string(kBase) + "/kestrune.msi";
    // One line for each platform in command-line order, then `ok`. Two platforms share the setup
    // program, so its address is printed twice although the folder holds one copy.
    EXPECT_EQ(run.out, "windows-x86_64-nsis " + setup_url + " proven for " + newer_ + "\n" +
                           "windows-x86_64 " + setup_url + " proven for " + newer_ + "\n" +
                           "windows-x86_64-msi " + msi_url + " proven for " + newer_ + "\nok\n");
    const fs::path upload = dir() / "upload";
    EXPECT_EQ(listing(upload), (std::set<std::string>{kSetup, kSetup + ".minisig", "kestrune.msi",
                                                      "kestrune.msi.minisig", "latest.json"}));
    EXPECT_EQ(listing(dir()).count("upload"), 1u);
    EXPECT_EQ(testing::read_file(upload / kSetup), testing::read_file(dir() / kSetup));

    const json manifest = json::parse(testing::read_file(upload / "latest.json"));
    EXPECT_EQ(manifest["version"], newer_);
    EXPECT_EQ(manifest["notes"], "Bridges and boats");
    EXPECT_EQ(manifest["pub_date"], "2026-12-17T16:08:46Z");
    EXPECT_EQ(manifest["platforms"]["windows-x86_64-nsis"]["url"], setup_url);
    // Compares the whole entries, address and signature: two platform keys for one installer must
    // not differ in either.
    EXPECT_EQ(manifest["platforms"]["windows-x86_64"], manifest["platforms"]["windows-x86_64-nsis"]);
    EXPECT_EQ(manifest["platforms"]["windows-x86_64-msi"]["url"], msi_url);
    for (const std::string& name : {kSetup, std::string("kestrune.msi")}) {
        SCOPED_TRACE(name);
        const std::string signature = testing::read_file(upload / (name + ".minisig"));
        // The line breaks at both ends make this match the complete trusted comment, so an extra
        // field or another order of fields would fail.
        EXPECT_NE(signature.find("\ntrusted comment: timestamp:" + std::string(kEpoch) + "\tfile:" + name +
                                 "\thashed\tversion:" + newer_ + "\n"),
                  std::string::npos);
        const std::string key = name == kSetup ? "windows-x86_64" : "windows-x86_64-msi";
        EXPECT_EQ(manifest["platforms"][key]["signature"], base64::encode(signature));
        // The independent tool agrees.
        const auto proof = tool({"verify", "--pubkey", pubkey("release"), "--signature", base64::encode(signature),
                                 "--version", newer_, "upload/" + name});
        EXPECT_EQ(proof.out, "ok\n") << proof.err;
        // The quotes are needed for the space in the installer's name. minisign looks for the
        // signature in FILE.minisig by itself, so this also proves that the uploaded names fit
        // together.
        EXPECT_EQ(std::system(("minisign -Vq -p '" + (dir() / "release.pub").string() + "' -m '" +
                               (upload / name).string() + "'").c_str()),
                  0);
    }
    const auto lint = tool({"lint", "upload/latest.json"});
    EXPECT_EQ(lint.exit_code, 0) << lint.err;
}

TEST_F(ReleaseCommandTest, RefusesWhatALauncherWouldNotTakeAndLeavesNothing) {
    const std::string older = current_ + "-rc.1";  // a pre-release comes before its release
    // Cuts the id out of the key file's first line, between the fixed prefix and the line break,
    // as SetUp does for the build's key.
    const auto key_id = [&](const std::string& name) {
        const std::string file = testing::read_file(dir() / (name + ".pub"));
        const std::string prefix = "untrusted comment: minisign public key ";
        return file.substr(prefix.size(), file.find('\n') - prefix.size());
    };
    const std::string launchers_look_for = "; launchers look for `windows-x86_64-nsis`, `windows-x86_64`, `windows-x86_64-msi`\n";
    // `changed` and `platforms` go to release_args() as they are, so an empty `platforms` means
    // the sample's three. `err` is the complete expected error output.
    struct Case {
        const char* name;
        std::map<std::string, std::string> changed;
        std::vector<std::string> platforms;
        std::string err;
    };
    const std::vector<Case> cases{
        {"the current version", {{"--version", current_}}, {},
         "launchers at " + current_ + " are never offered " + current_ + ": it is not newer\n"},
        {"an older version", {{"--version", older}}, {},
         older + " is older than " + current_ +
             ", so launchers would not be offered it (--allow-downgrades publishes it for launchers built to take it)\n"},
        {"a platform no launcher picks", {}, {"linux-x86_64=" + kSetup},
         "no launcher would pick the platform `linux-x86_64`" + launchers_look_for},
        {"a platform key in other letters", {}, {"Windows-x86_64-nsis=" + kSetup},
         "no launcher would pick the platform `Windows-x86_64-nsis`" + launchers_look_for},
        {"not an installer", {}, {"windows-x86_64-nsis=notes.txt"},
         "`notes.txt` is not an NSIS or MSI installer or a ZIP archive, so a launcher would refuse it (invalid "
         "updater binary format)\n"},
        {"an installer that is not there", {}, {"windows-x86_64-nsis=missing.exe"},
         "cannot read `missing.exe`: No such file or directory\n"},
        {"two installers of one name", {}, {"windows-x86_64-nsis=" + kSetup, "windows-x86_64-msi=sub/" + kSetup},
         "two installers are named `" + kSetup + "`; they would take the same address\n"},
        {"a public key of another pair", {{"--pubkey", pubkey("other")}}, {},
         "the secret key `release.key` (key id " + key_id("release") +
             ") is not the pair of the public key launchers verify with (key id " + key_id("other") + ")\n"},
        {"the build's own public key, which is not the test's", {{"--pubkey", ""}}, {},
         "the secret key `release.key` (key id " + key_id("release") +
             ") is not the pair of the public key launchers verify with (key id " + build_key_id_ + ")\n"},
        {"a base URL without https", {{"--base-url", "http://downloads.example.net/launcher/"}}, {},
         "--base-url `http://downloads.example.net/launcher/` must use `https`, as the launcher's endpoint does\n"},
        {"a release folder that exists", {{"--output", "sub"}}, {},
         "`sub` already exists; a release is written into a new folder\n"},
        {"a ZIP archive whose installer is not at its top", {}, {"windows-x86_64=nested.zip"},
         "a launcher would find nothing to start in the ZIP archive `nested.zip`: binary for the current target "
         "not found in the archive (it starts the first `.exe` or `.msi` at the archive's top level)\n"},
        {"a ZIP archive a launcher refuses to extract", {}, {"windows-x86_64=outside.zip"},
         "a launcher would refuse the ZIP archive `outside.zip`: refused archive entry \"../" + kSetup +
             "\": its path leads outside the destination\n"},
    };
    // The cases share one dir(), so a folder left by one would be there for the next. The checks
    // in the loop do not stop it, and the trace names the case that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = tool(release_args(c.changed, c.platforms));
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(fs::exists(dir() / "upload"));
        for (const auto& entry : fs::directory_iterator(dir())) {
            EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
        }
        expect_no_temporary_files();
    }
}

// The archive itself is signed and released, not the installer inside it. `README.txt` comes first
// in it, so the installer must be found past an entry that cannot be started.
TEST_F(ReleaseCommandTest, AZipArchiveHoldingAnInstallerAtItsTopIsReleased) {
    const auto run = tool(release_args({}, {"windows-x86_64=setup.zip"}));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(listing(dir() / "upload"), (std::set<std::string>{"setup.zip", "setup.zip.minisig", "latest.json"}));
    expect_no_temporary_files();
}

TEST_F(ReleaseCommandTest, AnInterruptedReleaseLeavesNothingBehind) {
    // The tool is held right after it made its folder (the hidden folder of the release, or the
    // one a ZIP archive is checked in) and interrupted there, as Ctrl-C, a closed terminal or
    // SIGTERM would.
    struct Point {
        const char* name;
        const char* folder;  // a part of the folder's name
        std::string platform;
    };
    // With three signals each, these make six runs. `folder` must match the folder the tool makes
    // at that point, or the pause never comes.
    const std::vector<Point> points{{"filling the release folder", ".part", "windows-x86_64=" + kSetup},
                                    {"checking a ZIP archive", "kestrune-release-check-", "windows-x86_64=setup.zip"}};
    for (const auto& point : points) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(point.name) + ", " + strsignal(signal));
            const fs::path paused = scratch_ / "paused";
            // The marker of the run before must go first. Otherwise the wait below would end at
            // once and the signal could arrive before the tool has made its folder.
            fs::remove(paused);
            std::string failure;
            const pid_t child = start_tool(release_args({}, {point.platform}),
                                           {{"LD_PRELOAD", KESTRUNE_PAUSE_AFTER_MKDIR},
                                            {"KESTRUNE_TEST_PAUSE_AT", point.folder},
                                            {"KESTRUNE_TEST_PAUSED", paused.string()}},
                                           failure);
            ASSERT_NE(child, 0) << failure;
            // Bounded for a stuck tool; the wait is long for sanitizer builds under load.
            for (int wait = 0; wait < 3000 && !fs::exists(paused); ++wait) {
                // 3000 waits of 10 ms give the tool up to 30 seconds.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Not an ASSERT: even a tool that never paused must still be signalled and waited for
            // below, or it would outlive the test.
            EXPECT_TRUE(fs::exists(paused)) << "the tool never made its folder";
            ::kill(child, signal);
            const auto run = finish_tool(child);

            // The shell's convention for a program ended by a signal: 130 for SIGINT (2), 143 for
            // SIGTERM (15), 129 for SIGHUP (1).
            EXPECT_EQ(run.exit_code, 128 + signal) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_FALSE(fs::exists(dir() / "upload"));
            for (const auto& entry : fs::directory_iterator(dir())) {
                EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
            }
            expect_no_temporary_files();
        }
    }
}

TEST_F(ReleaseCommandTest, AnOlderVersionWhenToldSo) {
    auto args = release_args({{"--version", current_ + "-rc.1"}});
    // Added by hand because release_args() writes options with a value. The version is the one
    // refused as older in the refusal test, so this flag alone makes the difference.
    args.push_back("--allow-downgrades");
    const auto run = tool(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir() / "upload" / "latest.json"));
}

}  // namespace
}  // namespace kestrune
