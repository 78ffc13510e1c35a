// `keygen` and `sign` against the real minisign, both ways: keys made by either program sign
// with the other, with and without a password, and every signature is proven by minisign and
// by the launcher's own proof; then the bad inputs, each refused with its message and nothing
// written.
#include "lib/base64.h"
#include "tests/support/minisign_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::MinisignFixture;
using testing::ProgramRun;

constexpr const char* kVersion = "3.1.4";  // only ever signed and proven, never compared with the build's
// Given to the tool as SOURCE_DATE_EPOCH and expected back in the `timestamp:` field. With the
// time fixed, the whole trusted comment is known beforehand.
constexpr const char* kEpoch = "1797523726";

// Replaces what the file held. The stream is a temporary, so it is flushed and closed by the time
// the function returns and a program started next sees the full text.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs `program` in `dir` with `input` on its standard input (how minisign takes a password
// when it has no terminal).
ProgramRun run_in(const fs::path& dir, const fs::path& program, const std::vector<std::string>& args,
                  const std::string& input = "", const std::map<std::string, std::string>& env = {}) {
    // The three standard streams are files in `dir`, so a program can write any amount without the
    // test having to read alongside it.
    write_file(dir / ".in", input);
    const auto in = (dir / ".in").string(), out = (dir / ".out").string(), err = (dir / ".err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they were added. This one lets the tests name
    // files relative to `dir`, as `setup.exe`, and find those names again in the messages.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ProgramRun run;
    const pid_t child = testing::start_program(program, args, env, actions, run.err);
    posix_spawn_file_actions_destroy(&actions);
    // Zero means no child to wait for; the caller gets `run` as `start_program` left it.
    if (child == 0) return run;
    // The output files are complete only once the program has ended, so the wait has to come
    // before they are read.
    testing::wait_program(child, run);
    run.out = testing::read_file(out);
    run.err = testing::read_file(err);
    for (const auto* name : {".in", ".out", ".err"}) fs::remove(dir / name);
    return run;
}

const fs::path kMinisign = "/usr/bin/minisign";

// All the tests share one directory, and what a test writes there stays for the ones after it.
// Each therefore uses file names of its own (`shared.key`, `new.key`, `pair.key`) and leaves
// `setup.exe`, the password and the four made keys unchanged.
class SigningCommandsTest : public ::testing::Test {
protected:
    // Runs once before the first test. An exception from a failed copy would stop the suite here,
    // before any test relies on a missing key.
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir();
        write_file(dir() / "setup.exe", "MZ the installer to sign");
        // The four kinds of key, made by the tool or by minisign, with a password or without, and
        // the password: made once for the test run (make_signing_keys.cmake), copied for each suite.
        for (const auto& made : fs::directory_iterator(KESTRUNE_SIGNING_KEYS)) {
            fs::copy_file(made.path(), dir() / made.path().filename());
            // Sets the mode to exactly 0600, whatever the copied file had. A key that others can
            // read brings a warning on standard error, and the tests that compare that output in
            // full would fail.
            fs::permissions(dir() / made.path().filename(), fs::perms::owner_read | fs::perms::owner_write);
        }
        // Kept without the line end, because a test also passes it in an environment variable;
        // where minisign reads it from standard input the "\n" is put back. The file must not be
        // empty, or `pop_back` is undefined.
        password_ = testing::read_file(dir() / "password");
        password_.pop_back();  // its line's end
    }
    // The pointer is cleared so that a repeated run of the suite starts from a new directory.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static const fs::path& dir() { return dir_->path(); }
    static const std::string& password() { return password_; }
    // Standard input is always empty here: a password reaches the tool through its options or
    // through `env`.
    static ProgramRun tool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
        return run_in(dir(), testing::built_program("kestrune-release"), args, "", env);
    }
    // The form that --pubkey takes and that `keygen` prints: Base64 over the whole `.pub` file.
    static std::string pubkey(const std::string& key) { return base64::encode(testing::read_file(dir() / (key + ".pub"))); }

    // What minisign and the launcher's proof say of a signature file.
    static void expect_proven(const std::string& key, const std::string& signature) {
        // Both proofs are tied to `setup.exe`, and the tool's also to `kVersion`, so only
        // signatures made for these two can pass. The file names are relative to the shared
        // directory.
        const auto by_minisign =
            run_in(dir(), kMinisign, {"-V", "-p", key + ".pub", "-m", "setup.exe", "-x", signature});
        EXPECT_EQ(by_minisign.exit_code, 0) << "minisign -V: " << by_minisign.out << by_minisign.err;
        const auto by_tool = tool({"verify", "--pubkey", pubkey(key), "--signature",
                                   base64::encode(testing::read_file(dir() / signature)), "--version", kVersion,
                                   "--require-signed-version", "setup.exe"});
        EXPECT_EQ(by_tool.exit_code, 0) << "kestrune-release verify: " << by_tool.err;
        EXPECT_EQ(by_tool.out, "ok\n");
    }

    // The ending of the key's name tells whether it is encrypted: `tool-pw` gives the password
    // options, `tool-plain` gives none.
    static std::vector<std::string> password_args(const std::string& key) {
        if (key.ends_with("-pw")) return {"--password-file", "password"};
        return {};
    }

    // A pointer and not an object, so the directory is made and removed with the suite and not
    // with the program's static data.
    inline static testing::TempDir* dir_ = nullptr;
    inline static std::string password_;
};

// For each kind of key the tool signs first, then minisign signs the same file with the same
// trusted comment; the two files are compared and each is proven by both programs.
TEST_F(SigningCommandsTest, KeysOfEitherProgramSignWithEitherAndBothProve) {
    for (const std::string key : {"tool-pw", "tool-plain", "minisign-pw", "minisign-plain"}) {
        SCOPED_TRACE(key);
        std::vector<std::string> sign{"sign", "--key", key + ".key", "--version", kVersion, "--output",
                                      key + ".tool.minisig", "setup.exe"};
        const auto password_options = password_args(key);
        sign.insert(sign.end(), password_options.begin(), password_options.end());
        const auto signed_by_tool = tool(sign, {{"SOURCE_DATE_EPOCH", kEpoch}});
        ASSERT_EQ(signed_by_tool.exit_code, 0) << signed_by_tool.err;
        EXPECT_EQ(signed_by_tool.err, "");
        const std::string text = testing::read_file(dir() / (key + ".tool.minisig"));
        // minisign's own comment, the version added as a field of its own.
        const std::string comment = std::string("timestamp:") + kEpoch + "\tfile:setup.exe\thashed\tversion:" + kVersion;
        // The line breaks on both sides make this match the whole line: a field added at the end
        // would fail it.
        EXPECT_NE(text.find("\ntrusted comment: " + comment + "\n"), std::string::npos) << text;

        // minisign, given the same comment, writes the same bytes: Ed25519 is deterministic.
        const auto signed_by_minisign =
            run_in(dir(), kMinisign,
                   {"-S", "-s", key + ".key", "-m", "setup.exe", "-x", key + ".minisign.minisig", "-t", comment},
                   key.ends_with("-pw") ? password() + "\n" : "");
        ASSERT_EQ(signed_by_minisign.exit_code, 0) << signed_by_minisign.err;
        // Compares the complete files, so the untrusted comment line and the layout have to agree
        // too, not only the signatures.
        EXPECT_EQ(testing::read_file(dir() / (key + ".minisign.minisig")), text);

        // The comparison above does not end the test when it fails, so each file is still proven
        // by itself.
        expect_proven(key, key + ".tool.minisig");
        expect_proven(key, key + ".minisign.minisig");
    }
}

// The same wrong words go to the tool in a password file and to minisign on standard input,
// against an encrypted key from each program.
TEST_F(SigningCommandsTest, AWrongPasswordIsRefusedByBoth) {
    write_file(dir() / "wrong", "not the password\n");
    for (const std::string key : {"tool-pw", "minisign-pw"}) {
        SCOPED_TRACE(key);
        const auto by_tool = tool({"sign", "--key", key + ".key", "--version", kVersion, "--password-file", "wrong",
                                   "--output", "wrong.minisig", "setup.exe"});
        EXPECT_EQ(by_tool.exit_code, 1);
        // The message leaves both causes open, since a wrong password and an altered file fail the
        // same checksum. The altered key in the next test expects the same words.
        EXPECT_EQ(by_tool.err, "wrong password for `" + key + ".key` (or the file has been altered)\n");
        EXPECT_FALSE(fs::exists(dir() / "wrong.minisig"));
        // minisign reads the tool's checksum the same way.
        const auto by_minisign = run_in(dir(), kMinisign,
                                        {"-S", "-s", key + ".key", "-m", "setup.exe", "-x", "wrong.minisig"},
                                        "not the password\n");
        // Any failure of minisign will do; its exact exit code is not part of what is tested.
        EXPECT_NE(by_minisign.exit_code, 0);
        EXPECT_FALSE(fs::exists(dir() / "wrong.minisig"));
    }
}

TEST_F(SigningCommandsTest, BadInputIsRefusedWithItsReasonAndNothingWritten) {
    const std::string plain = testing::read_file(dir() / "tool-plain.key");
    // Keeps the comment line, its line end and 100 symbols. Four symbols carry three bytes, so 100
    // give the 75 bytes in the expected message; the full 212 give 159, less one for padding,
    // which is 158.
    write_file(dir() / "cut.key", plain.substr(0, plain.find('\n') + 101) + "\n");  // 100 of its 212 Base64 symbols
    std::string sealed = testing::read_file(dir() / "tool-pw.key");
    // Changes one symbol near the end of the key line to another valid one: an `A` becomes `B`,
    // anything else becomes `A`. The text still decodes at full length, so it is the checksum that
    // has to notice.
    sealed[sealed.size() - 30] = sealed[sealed.size() - 30] == 'A' ? 'B' : 'A';
    write_file(dir() / "altered.key", sealed);
    // `write_file` leaves the mode to the umask. Without this the warning about a readable key
    // could come before the expected message.
    for (const auto* name : {"cut.key", "altered.key"}) fs::permissions(dir() / name, fs::perms::owner_read | fs::perms::owner_write);
    // `args` is what follows `sign --output out.minisig`, and `err` is the complete standard
    // error. A `code` of 0 also means that the signature file must exist, any other that it must
    // not.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int code;
        std::string err;
    };
    // Misuse of the options ends with 2, everything else that goes wrong with 1. The password
    // taken from a variable is the one case that succeeds: it shows that --password-env works when
    // the variable is set. With two password options the variable `A` need not exist, because the
    // clash is found before either is read.
    const std::vector<Case> cases{
        {"a key file cut short", {"--key", "cut.key", "setup.exe"}, {}, 1,
         "`cut.key` is not a minisign secret key (its key line holds 75 bytes instead of 158: cut short or altered)\n"},
        {"an altered encrypted key", {"--key", "altered.key", "--password-file", "password", "setup.exe"}, {}, 1,
         "wrong password for `altered.key` (or the file has been altered)\n"},
        {"an installer that is not there", {"--key", "tool-plain.key", "missing.exe"}, {}, 1,
         "cannot read `missing.exe`: No such file or directory\n"},
        {"a key file that is not there", {"--key", "missing.key", "setup.exe"}, {}, 1,
         "cannot read `missing.key`: No such file or directory\n"},
        {"a password variable that is not set", {"--key", "tool-pw.key", "--password-env", "KESTRUNE_NO_SUCH", "setup.exe"},
         {}, 1, "the environment variable `KESTRUNE_NO_SUCH` named by --password-env is not set\n"},
        {"a password from a variable", {"--key", "tool-pw.key", "--password-env", "RELEASE_PASSWORD", "setup.exe"},
         {{"RELEASE_PASSWORD", password()}}, 0, ""},
        {"two password options", {"--key", "tool-pw.key", "--password-env", "A", "--password-file", "password", "setup.exe"},
         {}, 2,
         "kestrune-release sign: give the password with --password-file or with --password-env, not both\n"
         "(kestrune-release --help lists the options)\n"},
        {"not a version", {"--key", "tool-plain.key", "--version", "1.2", "setup.exe"}, {}, 1,
         "--version `1.2`: unexpected end of input while parsing minor version number\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"sign", "--output", "out.minisig"};
        // A case that brings its own --version keeps it as the only one; the others get a valid
        // version, so they fail for the reason in their name.
        if (std::find(c.args.begin(), c.args.end(), "--version") == c.args.end()) {
            args.insert(args.end(), {"--version", kVersion});
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = tool(args, c.env);
        EXPECT_EQ(run.exit_code, c.code);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(fs::exists(dir() / "out.minisig"), c.code == 0);
        // Removed after each case, or the file from the successful one would make the next refusal
        // look as if it had written something.
        fs::remove(dir() / "out.minisig");
        // Looks for temporary files left behind, after the success as well as after the refusals.
        for (const auto& entry : fs::directory_iterator(dir())) {
            EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
        }
    }
}

TEST_F(SigningCommandsTest, AKeyOthersCanReadIsUsedWithAWarning) {
    // A copy of `tool-plain.key`, so its signatures are proven with the public key of
    // `tool-plain`. The original keeps its private mode for the other tests.
    fs::copy_file(dir() / "tool-plain.key", dir() / "shared.key", fs::copy_options::overwrite_existing);
    fs::permissions(dir() / "shared.key", fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
    const auto run = tool({"sign", "--key", "shared.key", "--version", kVersion, "--output", "shared.minisig", "setup.exe"});
    EXPECT_EQ(run.exit_code, 0);
    // The warning goes to standard error while the exit code stays 0: the key is still used.
    EXPECT_EQ(run.err, "warning: other users of this machine can read the secret key `shared.key` (chmod 600 it)\n");
    expect_proven("tool-plain", "shared.minisig");
}

TEST_F(SigningCommandsTest, KeygenKeepsWhatIsThereAndTheSecretKeyPrivate) {
    const auto made = tool({"keygen", "--secret-key", "new.key", "--public-key", "new.pub", "--unencrypted"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The first line of the public key file is `untrusted comment: ` (19 characters), `minisign
    // public key ` (20) and the key id, so the id starts at 39 and runs to the line end.
    EXPECT_EQ(made.out, "key id " + testing::read_file(dir() / "new.pub").substr(39, testing::read_file(dir() / "new.pub").find('\n') - 39) +
                            ", secret key not encrypted\nbuild launchers with -DKESTRUNE_UPDATE_PUBKEY=" + pubkey("new") + "\n");
    // The mask keeps the nine permission bits, which must be exactly 0600.
    EXPECT_EQ(fs::status(dir() / "new.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string secret = testing::read_file(dir() / "new.key");

    // Only the secret key's name is taken here. The free public name must stay unused as well, or
    // a public key would lie there without its secret half.
    const auto again = tool({"keygen", "--secret-key", "new.key", "--public-key", "other.pub", "--unencrypted"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "`new.key` already exists; nothing was written (--force replaces a key pair)\n");
    EXPECT_EQ(testing::read_file(dir() / "new.key"), secret);
    EXPECT_FALSE(fs::exists(dir() / "other.pub"));

    const auto forced = tool({"keygen", "--secret-key", "new.key", "--public-key", "new.pub", "--unencrypted", "--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    // With --force a new key is generated, so the text has to differ from the one saved above.
    EXPECT_NE(testing::read_file(dir() / "new.key"), secret);

    // A file holding just a line end gives an empty password. It has to be refused and not taken
    // as a wish for an unencrypted key.
    write_file(dir() / "empty", "\n");
    const auto empty = tool({"keygen", "--secret-key", "e.key", "--public-key", "e.pub", "--password-file", "empty"});
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.err, "the password is empty; a key without a password is made only with --unencrypted\n");
    EXPECT_FALSE(fs::exists(dir() / "e.key"));
    EXPECT_FALSE(fs::exists(dir() / "e.pub"));
}

TEST_F(SigningCommandsTest, AReplacementThatFailsHalfwayLeavesTheOldPair) {
    // The secret key is replaced first; then the public key cannot take its name. The old pair
    // must be there as it was, whole, and nothing beside it.
    struct Case {
        const char* name;
        // Where the new public key is to go; the secret key is `pair.key` in each case.
        const char* public_key;
        std::string err;
        bool immutable = false;  // the old public key file cannot be replaced
    };
    const std::vector<Case> cases{
        {"the public key's name is a folder", "folder", "cannot write `folder`: Is a directory (os error 21)\n"},
        {"the old public key cannot be replaced", "pair.pub", "cannot write `pair.pub`: Operation not permitted (os error 1)\n", true},
    };
    // Signs with `pair.key` and proves with `pair.pub`. A new secret key beside an old public one
    // would fail here even if both files were whole.
    const auto expect_a_pair = [] {
        const auto signed_run = tool({"sign", "--key", "pair.key", "--version", kVersion, "--output", "pair.minisig", "setup.exe"});
        EXPECT_EQ(signed_run.exit_code, 0) << signed_run.err;
        expect_proven("pair", "pair.minisig");
    };
    fs::create_directory(dir() / "folder");
    // Gives the folder something to lose: the failed replacement must not empty or replace it.
    write_file(dir() / "folder" / "kept", "the folder's own file");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a complete pair, and --force lets it replace the one the case
        // before left.
        ASSERT_EQ(tool({"keygen", "--secret-key", "pair.key", "--public-key", "pair.pub", "--unencrypted", "--force"}).exit_code, 0);
        const std::string secret = testing::read_file(dir() / "pair.key");
        const std::string old_public = testing::read_file(dir() / "pair.pub");
        // chattr's immutable flag: the one thing that stops root from replacing a file.
        const std::string chattr = "chattr +i '" + (dir() / "pair.pub").string() + "' 2>/dev/null";
        // `chattr` runs only for the immutable case, since `&&` stops at a false flag. Where it is
        // refused, just this case is left out and the checks after the loop still run.
        if (c.immutable && std::system(chattr.c_str()) != 0) {
            std::cout << "skipped: chattr +i is not allowed on this machine\n";
            continue;
        }
        const auto run = tool({"keygen", "--secret-key", "pair.key", "--public-key", c.public_key, "--unencrypted", "--force"});
        // Cleared before the results are checked, because while the flag is set nothing can
        // replace or delete the file, the removal of the shared directory included.
        if (c.immutable) std::system(("chattr -i '" + (dir() / "pair.pub").string() + "'").c_str());
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, c.err);
        // Both old files must be the same byte for byte, though the secret key had already been
        // replaced when the public one failed.
        EXPECT_EQ(testing::read_file(dir() / "pair.key"), secret);
        EXPECT_EQ(testing::read_file(dir() / "pair.pub"), old_public);
        EXPECT_EQ(fs::status(dir() / "pair.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(testing::read_file(dir() / "folder" / "kept"), "the folder's own file");
        expect_a_pair();
        for (const auto& entry : fs::directory_iterator(dir())) {
            EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
        }
    }
    // A replacement that succeeds leaves the new pair alone, the old one gone.
    const std::string secret = testing::read_file(dir() / "pair.key");
    ASSERT_EQ(tool({"keygen", "--secret-key", "pair.key", "--public-key", "pair.pub", "--unencrypted", "--force"}).exit_code, 0);
    EXPECT_NE(testing::read_file(dir() / "pair.key"), secret);
    expect_a_pair();
    for (const auto& entry : fs::directory_iterator(dir())) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
    }
}

// A maker at a terminal: the tool runs in a session of its own whose controlling terminal is a
// pseudo-terminal; the test types at the prompts and reads everything the terminal shows.
TEST_F(SigningCommandsTest, APasswordTypedAtTheTerminalIsNotEchoed) {
    // O_NOCTTY keeps this from becoming the test's own controlling terminal, and O_CLOEXEC closes
    // the test's end in the tool once it is executed.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    // Copied at once, since `ptsname` returns a buffer that belongs to the library. This and the
    // program's path are ready before the fork, so the child has no strings to build for them.
    const std::string side = ptsname(terminal);
    const std::string program = testing::built_program("kestrune-release").string();
    const pid_t child = fork();
    if (child == 0) {
        // Has to come before the open: a session leader without a controlling terminal gets one
        // from the first terminal it opens without O_NOCTTY.
        setsid();
        const int tty = open(side.c_str(), O_RDWR);  // the session's controlling terminal from now on
        const int null = open("/dev/null", O_RDWR);
        // `_exit` leaves without running the test program's exit handlers or flushing its buffers
        // a second time. The codes 126 and 127 show up in the status check below.
        if (tty < 0 || null < 0 || chdir(dir().c_str()) != 0) _exit(126);
        // With the standard streams on /dev/null, the tool cannot use them to ask for the
        // password; it has to go to the terminal itself.
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(program.c_str(), program.c_str(), "keygen", "--secret-key", "typed.key", "--public-key", "typed.pub",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string shown;
    // Collects into `shown` across calls and searches all of it, so text that has already arrived
    // returns true at once. False means 30 seconds without output, an error, or the other side
    // closed.
    const auto read_until = [&](const std::string& text) {
        while (shown.find(text) == std::string::npos) {
            pollfd ready{.fd = terminal, .events = POLLIN, .revents = 0};
            if (poll(&ready, 1, 30000) <= 0) return false;
            char buffer[256];
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            if (got <= 0) return false;
            shown.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    };
    const std::string typed = "typed secret\n";
    // Each prompt is awaited before typing: characters sent earlier could arrive while the
    // terminal still echoes, and the test would fail for its own haste.
    EXPECT_TRUE(read_until("Password for the new secret key: ")) << shown;
    EXPECT_EQ(write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_TRUE(read_until("The same password again: ")) << shown;
    EXPECT_EQ(write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int status = 0;
    waitpid(child, &status, 0);
    // The result is not checked. Once the tool has ended and its side is closed, the read fails
    // and ends the loop, and what was shown until then is in `shown`.
    read_until("\n\n");  // what is left: the line ends the tool writes for the Enters it hid
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Searches everything the terminal showed from the first prompt on, so an echo at either
    // prompt is found.
    EXPECT_EQ(shown.find("typed secret"), std::string::npos) << shown;

    // The key opens with what was typed, and with nothing else.
    write_file(dir() / "typed", typed);
    // Signing with the password from a file shows that the typed line end did not become part of
    // the password.
    const auto opened = tool({"sign", "--key", "typed.key", "--version", kVersion, "--password-file", "typed",
                              "--output", "typed.minisig", "setup.exe"});
    EXPECT_EQ(opened.exit_code, 0) << opened.err;
    expect_proven("typed", "typed.minisig");
}

}  // namespace
}  // namespace kestrune
