// kestrune-release as the makers run it: the built program, real minisign signatures and
// a real HTTPS release server on 127.0.0.1.
#include "lib/base64.h"
#include "src/build_values.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"
#include "tests/support/minisign_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/versions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kestrune {
namespace {

using nlohmann::json;
using testing::Connection;
using testing::LoopbackServer;
using testing::Request;

using ToolRun = testing::ProgramRun;

// The tool's default current version is this build's; the release it is shown is the next one.
const std::string kCurrent{config::program_version()};
// Built from `kCurrent`, and `kOlder` from this one. Constants in one file are initialized from
// top to bottom, so the three must stay in this order.
const std::string kRelease = testing::next_release(kCurrent);
const std::string kOlder = testing::previous_release(kRelease);

// Keys, installers and the test CA are made once and shared by the tests; what a single run writes
// goes into `scratch_`, which is new for each test. The helpers fall into three groups: ones that
// run the tool, with or without a terminal; ones that serve a release; and ones that cut its
// output into lines or redrawn frames.
class ReleaseToolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Must come first: the keys, both installers and the certificates below are all made
        // through this object or in its folder.
        keys_ = new testing::MinisignFixture();
        key_ = keys_->make_key("release");
        other_key_ = keys_->make_key("other");
        installer_ = keys_->write("setup.exe", "MZ the " + kRelease + " installer");
        std::string large(3 << 20, '\0');
        // A pattern instead of one repeated byte: it begins 0, 131, 11 (262 % 251) and repeats
        // after 251 bytes. As 251 does not divide the 256 KiB slice size, the slices differ, and
        // one lost or sent in the wrong order would break the signature.
        for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 % 251);
        large_installer_ = keys_->write("large-setup.exe", large);
        pki_ = testing::make_test_pki(keys_->dir());
    }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }

    // The built tool; the test CA is trusted through SSL_CERT_FILE, as for any private CA a
    // maker's staging server might use.
    static std::filesystem::path tool() { return testing::built_program("kestrune-release"); }
    static std::map<std::string, std::string> tool_environment() {
        return {{"SSL_CERT_FILE", pki_.ca_cert.string()}};
    }

    // Signatures for the release as a manifest carries them: of the installer, and of other
    // bytes, which the installer does not match.
    static std::string installer_signature() { return keys_->sign(installer_, "release", false, "version:" + kRelease); }
    // The right key and the right version over the wrong bytes. The key and version checks pass,
    // so what fails is the proof of the content itself.
    static std::string other_bytes_signature() {
        return keys_->sign(keys_->write("older.exe", "MZ the " + kOlder + " installer"), "release", false, "version:" + kRelease);
    }

    // Runs the built tool with its standard output and error in files.
    ToolRun release_tool(const std::vector<std::string>& args) {
        return testing::run_program(tool(), args, tool_environment(), scratch_.path());
    }

    // Runs the built tool with its standard error on a pseudo-terminal `columns` wide, as a
    // maker runs it by hand; `err` is every byte the terminal received. Output processing is
    // off, so those are the bytes the tool wrote ("\n" is not turned into "\r\n").
    ToolRun release_tool_on_terminal(const std::vector<std::string>& args, unsigned short columns) {
        ToolRun result;
        const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Without a pseudo-terminal the reason goes into `err`, which the tests print when their
        // check of the exit code fails.
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
            result.err = std::string("no pseudo-terminal: ") + std::strerror(errno);
            return result;
        }
        // The width must be set before the tool starts, since the tests hold its progress line to
        // this number of columns.
        const winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
        ioctl(terminal, TIOCSWINSZ, &size);
        // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
        // O_CLOEXEC closes this descriptor in the child, which is left with the copy made as its
        // standard error.
        const int tool_side = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        tcgetattr(tool_side, &settings);
        settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(tool_side, TCSANOW, &settings);

        const auto out_path = (scratch_ / "out").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, tool_side, 2);
        std::string failure;
        const pid_t child = testing::start_program(tool(), args, tool_environment(), actions, failure);
        posix_spawn_file_actions_destroy(&actions);
        // Only the tool holds its side now, so reading ends (EIO) when the tool has ended.
        close(tool_side);
        if (child != 0) {
            char buffer[4096];
            for (;;) {
                // The terminal is drained before the child is waited for. Its buffer is small, so
                // with the order reversed a tool with much to draw would block on its write while
                // the test waited for it to end.
                const ssize_t got = read(terminal, buffer, sizeof buffer);
                if (got > 0) {
                    result.err.append(buffer, static_cast<std::size_t>(got));
                } else if (got < 0 && errno == EINTR) {
                    // An interrupted read says nothing about the tool's end, so it is tried again;
                    // any other error or an end of file stops the loop.
                    continue;
                } else {
                    break;
                }
            }
            testing::wait_program(child, result);
            result.out = testing::read_file(out_path);
        }
        close(terminal);
        // Empty when the tool started; otherwise it is the one explanation the test gets.
        result.err += failure;
        return result;
    }

    // A copy of the installer signed into INSTALLER.minisig; returns the signature's path.
    static std::string signature_file(const std::string& key, const std::string& comment, bool legacy = false) {
        // The counter gives each call its own file name, so a test can hold several signatures of
        // the same bytes, under other keys or comments, without one replacing another.
        const auto copy = keys_->write("setup-" + std::to_string(copies_++) + ".exe",
                                       testing::read_file(installer_));
        keys_->sign_text(copy, key, legacy, comment);
        return copy.string() + ".minisig";
    }

    // A release server: the manifest at /latest.json, the installer at /setup.exe. The
    // manifest is filled in once the server's port is known.
    static LoopbackServer release_server(std::shared_ptr<const std::string> manifest) {
        // The handler shares ownership of the manifest text and reads it at each request. A test
        // can therefore start the server, learn its port, fill in the manifest, and replace it
        // later for another run against the same server.
        return LoopbackServer(
            [manifest](Connection& connection, const Request& request) {
                if (request.target == "/latest.json") {
                    connection.send(testing::response(200, *manifest));
                } else if (request.target == "/setup.exe") {
                    connection.send(testing::response(200, testing::read_file(installer_)));
                } else {
                    connection.send(testing::response(404));
                }
            },
            testing::TlsFiles{pki_.server_cert, pki_.server_key});
    }

    // A release server that sends the large installer in slices of 256 KiB a tenth of a
    // second apart, so that its download lasts over a second and its bar is redrawn; with or
    // without a Content-Length.
    static LoopbackServer slow_release_server(std::shared_ptr<const std::string> manifest, bool announce_length) {
        // Read once and shared with the handler, so that loading 3 MiB does not add to the timing
        // of a request.
        auto installer = std::make_shared<const std::string>(testing::read_file(large_installer_));
        return LoopbackServer(
            [manifest, installer, announce_length](Connection& connection, const Request& request) {
                if (request.target == "/latest.json") {
                    connection.send(testing::response(200, *manifest));
                    return;
                }
                if (request.target != "/large.exe") {
                    connection.send(testing::response(404));
                    return;
                }
                std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
                // Without this header the client learns the body's end from the connection
                // closing, so `Connection: close` above and the close() after the loop are what
                // make such a download complete.
                if (announce_length) head += "Content-Length: " + std::to_string(installer->size()) + "\r\n";
                connection.send(head + "\r\n");
                // 3 MiB in slices of 256 KiB makes 12 slices, and with a pause of 100 ms before
                // each the download takes at least 1.2 seconds.
                constexpr std::size_t kSlice = 256 * 1024;
                // Stops early when the client has gone, for instance after a failed run, instead
                // of pausing through the remaining slices.
                for (std::size_t at = 0; at < installer->size() && !connection.closed(); at += kSlice) {
                    connection.pause(std::chrono::milliseconds(100));
                    connection.send(std::string_view(*installer).substr(at, kSlice));
                }
                connection.close();
            },
            testing::TlsFiles{pki_.server_cert, pki_.server_key});
    }

    // What a terminal showed, cut into the lines drawn over each other ("\r" before each);
    // the text after the last line break is left in `after`.
    static std::vector<std::string> frames(const std::string& terminal, std::string* after = nullptr) {
        // For "\r10%\r100%\nfailed" the frames are `10%` and `100%`, and `after` is `failed`. With
        // no line break at all the whole text counts as redrawn and `after` is empty.
        const auto end = terminal.find('\n');
        if (after) *after = end == std::string::npos ? std::string() : terminal.substr(end + 1);
        std::vector<std::string> drawn;
        const std::string redrawn = terminal.substr(0, end);
        // Text before the first "\r" is not returned, so a test that cares about it has to check
        // separately that the output starts with "\r". No "\r" gives an empty list.
        for (std::size_t start = redrawn.find('\r'); start != std::string::npos;) {
            const auto next = redrawn.find('\r', start + 1);
            drawn.push_back(redrawn.substr(start + 1, next == std::string::npos ? std::string::npos : next - start - 1));
            start = next;
        }
        return drawn;
    }

    static std::string manifest_for(const std::string& installer_url, const std::string& signature) {
        // The date has three decimals and an offset that is not UTC. The check test relies on
        // both: the offset must be kept and `.500` must come back as `.5`.
        return json{{"version", kRelease},
                    {"notes", "Bridges and boats"},
                    {"pub_date", "2026-12-01T10:00:00.500+01:00"},
                    {"platforms", {{"windows-x86_64", {{"url", installer_url}, {"signature", signature}}}}}}
            .dump();
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            // A last line without a line break is kept: `end` is then npos, the length is far too
            // large, and substr() cuts it at the end of the text. A closing line break adds no
            // empty line, so "a\nb\n" gives two lines.
            out.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }

    testing::TempDir scratch_;
    // A pointer, so that TearDownTestSuite decides when the fixture goes and not the end of the
    // program.
    static inline testing::MinisignFixture* keys_ = nullptr;
    static inline std::string key_;
    static inline std::string other_key_;
    static inline std::filesystem::path installer_;
    static inline std::filesystem::path large_installer_;  // 3 MiB
    static inline testing::TestPki pki_;
    static inline int copies_ = 0;
};

TEST_F(ReleaseToolTest, ManifestIsCheckedAndLintedLikeTheLauncherDoes) {
    const auto signed_for_version = signature_file("release", "timestamp:1\tversion:" + kRelease);
    // The address has a `=` of its own, as `--platform` does between its three parts. It must come
    // back whole in the manifest, so a split at the second `=` would be caught here.
    const std::string url = "https://dl.example.net/launcher/setup.exe?build=7";
    // The version is given with a leading `v` while the signature names it without one; the two
    // must count as the same version.
    auto made = release_tool({"manifest", "--version", "v" + kRelease, "--notes", "Bridges", "--pubkey", key_,
                     "--platform", "windows-x86_64=" + url + "=" + signed_for_version});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.err, "");
    const json manifest = json::parse(made.out);
    EXPECT_EQ(manifest["platforms"]["windows-x86_64"]["url"], url);
    EXPECT_EQ(manifest["platforms"]["windows-x86_64"]["signature"],
              base64::encode(testing::read_file(signed_for_version)));

    const auto file = scratch_ / "latest.json";
    std::ofstream(file) << made.out;
    const auto linted = release_tool({"lint", file.string()});
    ASSERT_EQ(linted.exit_code, 0) << linted.err;
    // dump() of a parsed object sorts its members by name, so the comparison also fixes the order
    // in which lint prints them.
    EXPECT_EQ(linted.out, manifest.dump() + "\n");  // members in ascending order

    // minisign's own trusted comment names no version: refused, with the line that adds it,
    // unless the maker allows it (and then still told).
    const auto unversioned = signature_file("release", "timestamp:1\tfile:setup.exe", true);
    // Drops `.minisig`, eight characters, to get the installer's path, which the suggested
    // minisign command must name.
    const std::string installer = unversioned.substr(0, unversioned.size() - 8);
    const std::vector<std::string> args{"manifest", "--version", kRelease, "--pubkey", key_, "--platform",
                                        "windows-x86_64=" + url + "=" + unversioned};
    made = release_tool(args);
    EXPECT_EQ(made.exit_code, 1) << made.err;
    EXPECT_EQ(made.out, "");
    EXPECT_TRUE(made.err.starts_with("error: `" + unversioned + "` does not name the version")) << made.err;
    EXPECT_NE(made.err.find("minisign -S -s SECRET_KEY -t 'version:" + kRelease + "' -m " + installer + "\n"),
              std::string::npos)
        << made.err;

    // The same arguments plus one flag: the text stays the same but turns from an error into a
    // warning, and the exit code from 1 into 0.
    auto allowing = args;
    allowing.push_back("--allow-unversioned");
    made = release_tool(allowing);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_TRUE(made.err.starts_with("warning: `" + unversioned + "` does not name the version")) << made.err;
    EXPECT_NE(made.err.find("minisign -S -s SECRET_KEY -t 'version:" + kRelease + "' -m " + installer + "\n"),
              std::string::npos)
        << made.err;
}

TEST_F(ReleaseToolTest, CommandLineTakesBothOptionFormsAndSaysWhatIsWrong) {
    const std::string signature = installer_signature();
    // The `--option=value` form; other tests here use the form with a space. The signature holds
    // `=` inside its value when base64 pads it, so the option must be cut at the first one.
    auto proved = release_tool({"verify", "--pubkey=" + key_, "--signature=" + signature, "--version=" + kRelease,
                                installer_.string()});
    EXPECT_EQ(proved.exit_code, 0) << proved.err;
    EXPECT_EQ(proved.out, "ok\n");

    const auto version = release_tool({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "kestrune-release " + kCurrent + "\n");
    // Help is asked for without the file and options that `verify` needs, and must win over
    // complaints about them.
    const auto help = release_tool({"verify", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with("usage: kestrune-release")) << help.out;

    // Mistakes in the command line end with 2, while a release that is refused ends with 1, so a
    // script can tell them apart.
    const std::pair<std::vector<std::string>, std::string> wrong[] = {
        {{"verify", "--require-signed-version=yes", "x"}, "option `--require-signed-version` takes no value"},
        {{"verify", "--colour=red", "x"}, "unknown option `--colour`"},
        {{"check", "--timeout", "soon"}, "--timeout `soon` is not a number of milliseconds"},
        {{"frobnicate"}, "unknown command `frobnicate`"},
    };
    for (const auto& [args, message] : wrong) {
        const auto run = release_tool(args);
        EXPECT_EQ(run.exit_code, 2) << message;
        // A search and not a comparison, because the message may stand among other text on
        // standard error.
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
}

TEST_F(ReleaseToolTest, TimeLimitsBeyondWhatADurationHoldsAreClampedNotWrapped) {
    auto server = release_server(std::make_shared<std::string>(manifest_for("https://127.0.0.1/setup.exe", "c2ln")));
    // 2^63 ms once wrapped to a negative limit and failed as "timed out after 1 ms".
    for (const std::string timeout : {"9223372036854775808", "99999999999999999999999"}) {
        const auto checked =
            release_tool({"check", "--endpoint", server.url("/latest.json"), "--timeout=" + timeout});
        EXPECT_EQ(checked.exit_code, 0) << timeout << ": " << checked.err;
    }
}

TEST_F(ReleaseToolTest, ManifestRefusesWhatTheLauncherWouldRefuse) {
    const std::string url = "https://dl.example.net/setup.exe";
    // Each signature is wrong in one way at most: another key with the right version, the right
    // key with an older version, and one that is right in both. The last goes with the two cases
    // whose fault is in the version or the address.
    const auto other_key = signature_file("other", "version:" + kRelease);
    const auto older = signature_file("release", "version:" + kOlder);
    const auto good = signature_file("release", "version:" + kRelease);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--version", kRelease, "--pubkey", key_, "--platform", "windows-x86_64=" + url + "=" + other_key},
         "`" + other_key + "`: The signature was created with a different key than the one provided\n"},
        {{"--version", kRelease, "--pubkey", key_, "--platform", "windows-x86_64=" + url + "=" + older},
         "`" + older + "`: The update was signed for version " + kOlder + " but the update endpoint announced version " +
             kRelease + ". The endpoint response may have been tampered with to force installing a different release.\n"},
        {{"--version", "0.2", "--platform", "windows-x86_64=" + url + "=" + good},
         "unexpected end of input while parsing minor version number\n"},
        {{"--version", kRelease, "--platform", "windows-x86_64=setup.exe=" + good}, "relative URL without a base\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"manifest"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto made = release_tool(args);
        EXPECT_EQ(made.exit_code, 1) << c.message;
        // Compared whole, so nothing but the reason may be printed. Standard output stays empty,
        // so a maker who redirects it to a file gets no manifest that looks usable.
        EXPECT_EQ(made.err, c.message);
        EXPECT_EQ(made.out, "");
    }
}

TEST_F(ReleaseToolTest, LintPrintsTheRejection) {
    // In the first case `name` and `version` are read as the same field, so giving both counts as
    // a duplicate even though their values agree.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"name":"1.0.0","version":"1.0.0","url":"https://x.example/a","signature":"s"})",
         "duplicate field `version`\n"},
        {"{not json", "error decoding response body\n"},
        // Deeper than a launcher reads: refused before the parser recurses into it.
        {std::string(300, '[') + std::string(300, ']'),
         "error decoding response body: it nests deeper than the limit of 128 levels\n"},
    };
    for (const auto& [text, message] : cases) {
        const auto file = scratch_ / "bad.json";
        // The same file is emptied and written again for each case, and closed at the end of the
        // statement, before the tool opens it.
        std::ofstream(file) << text;
        const auto linted = release_tool({"lint", file.string()});
        EXPECT_EQ(linted.exit_code, 1);
        EXPECT_EQ(linted.err, message);
    }
    // A missing file argument is a mistake in the command line, so it ends with 2 and not with the
    // 1 of a rejected manifest.
    EXPECT_EQ(release_tool({"lint"}).exit_code, 2);
}

TEST_F(ReleaseToolTest, CheckRunsTheLaunchersCheck) {
    // The manifest's address lacks the server's port and its signature was made by none of the
    // test's keys. `check` still succeeds, as it reads the announcement and neither downloads nor
    // proves the installer.
    auto server = release_server(std::make_shared<std::string>(manifest_for("https://127.0.0.1/setup.exe", "c2ln")));
    const std::string endpoint = server.url("/latest.json");
    auto checked = release_tool({"check", "--endpoint", endpoint, "--header", "X-Channel: beta"});
    ASSERT_EQ(checked.exit_code, 0) << checked.err;
    // The date is written anew, `.500` becoming `.5`, while `rawJson` keeps the manifest as it was
    // served.
    const json expected = {{"currentVersion", kCurrent},
                           {"version", kRelease},
                           {"date", "2026-12-01T10:00:00.5+01:00"},
                           {"body", "Bridges and boats"},
                           {"rawJson", json::parse(manifest_for("https://127.0.0.1/setup.exe", "c2ln"))}};
    EXPECT_EQ(json::parse(checked.out), expected);
    // Comparing parsed JSON ignores the order of members, so this looks at the text as well:
    // `currentVersion` first, then `version`.
    EXPECT_TRUE(checked.out.starts_with(R"({"currentVersion":")" + kCurrent + R"(","version":")" + kRelease + R"(",)")) << checked.out;
    EXPECT_EQ(server.requests().at(0).header("X-Channel"), "beta");

    // A launcher already at the announced version gets `null` and exit code 0: having nothing to
    // offer is an answer, not an error.
    checked = release_tool({"check", "--endpoint", endpoint, "--current-version", kRelease});
    EXPECT_EQ(checked.exit_code, 0) << checked.err;
    EXPECT_EQ(checked.out, "null\n");

    // The same server and port as before, so the scheme alone is the reason for the refusal.
    checked = release_tool({"check", "--endpoint", "http://127.0.0.1:" + std::to_string(server.port()) + "/latest.json"});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_NE(checked.err.find("The configured updater endpoint must use a secure protocol like `https`."),
              std::string::npos)
        << checked.err;
}

TEST_F(ReleaseToolTest, VerifyProvesAFile) {
    // Here the signature has the leading `v` and the command line does not, the reverse of the
    // manifest test.
    const std::string signature = keys_->sign(installer_, "release", false, "version:v" + kRelease);
    auto proved = release_tool({"verify", "--pubkey", key_, "--signature", signature, "--version", kRelease,
                       installer_.string()});
    EXPECT_EQ(proved.exit_code, 0) << proved.err;
    EXPECT_EQ(proved.out, "ok\n");

    // One character longer than the signed installer. Key and version still match, so the refusal
    // can come from nothing but the content.
    const auto tampered = keys_->write("tampered.exe", "MZ the " + kRelease + " installer!");
    proved = release_tool({"verify", "--pubkey", key_, "--signature", signature, "--version", kRelease, tampered.string()});
    EXPECT_EQ(proved.exit_code, 1);
    EXPECT_EQ(proved.err, "The signature verification failed\n");
    EXPECT_EQ(proved.out, "");
}

TEST_F(ReleaseToolTest, VerifyKeepsMemoryFlatForALargeFile) {
    // 96 MiB: a proof that held the file would need at least that much.
    const auto large = scratch_ / "large.exe";
    {
        // The inner braces close the stream before the file is signed; otherwise its last bytes
        // could still be in the buffer and the signature would cover a shorter file.
        std::ofstream out(large, std::ios::binary);
        const std::string block(1 << 20, 'k');
        // The number after each block makes the blocks differ in content and brings the file
        // slightly above 96 MiB.
        for (int i = 0; i < 96; ++i) out << block << i;
    }
    const std::string signature = keys_->sign(large, "release", false, "version:" + kRelease);
    const auto proved = release_tool({"verify", "--pubkey", key_, "--signature", signature, "--version", kRelease,
                                      large.string()});
    ASSERT_EQ(proved.exit_code, 0) << proved.err;
    // Against the same proof of a file of a few bytes, so that what the program needs
    // anyway (and what a sanitizer adds) is not counted. Written as a sum: the small run may
    // peak higher (a sanitizer's pools), and an unsigned difference would then wrap around.
    const std::string small_signature = installer_signature();
    const auto small = release_tool({"verify", "--pubkey", key_, "--signature", small_signature, "--version",
                                     kRelease, installer_.string()});
    ASSERT_EQ(small.exit_code, 0) << small.err;
    // The large proof may take up to 16 MiB more than the small one, a sixth of the file's size,
    // so reading the file whole would exceed it clearly.
    EXPECT_LT(proved.peak_rss, small.peak_rss + (std::uint64_t{16} << 20));
}

TEST_F(ReleaseToolTest, DownloadReportsProgressAndWritesOnlyProvenBytes) {
    const std::string installer = testing::read_file(installer_);
    const std::string good = installer_signature();
    const std::string bad = other_bytes_signature();
    const auto output = scratch_ / "downloaded.exe";
    auto manifest = std::make_shared<std::string>();
    // Started before the manifest has any text, because the installer's address in it needs the
    // server's port. The text is set before the tool runs.
    auto server = release_server(manifest);
    const std::vector<std::string> args{"download", "--endpoint", server.url("/latest.json"), "--pubkey", key_,
                                        "--output", output.string()};

    *manifest = manifest_for(server.url("/setup.exe"), good);
    auto fetched = release_tool(args);
    ASSERT_EQ(fetched.exit_code, 0) << fetched.err;
    EXPECT_EQ(fetched.err, "");  // standard error is a file: no progress bar
    const auto printed = lines(fetched.out);
    // At least `Started`, one progress line, `Finished` and `ok`. The number between the first and
    // the last two depends on how the bytes arrive, so it is not fixed.
    ASSERT_GE(printed.size(), 4u) << fetched.out;
    EXPECT_EQ(printed.front(),
              R"({"event":"Started","data":{"contentLength":)" + std::to_string(installer.size()) + "}}");
    EXPECT_EQ(printed[printed.size() - 2], R"({"event":"Finished"})");
    EXPECT_EQ(printed.back(), "ok");
    EXPECT_EQ(testing::read_file(output), installer);

    // The first run's proven file must go, or the check at the end, that a failed proof writes no
    // output, would find it.
    std::filesystem::remove(output);
    *manifest = manifest_for(server.url("/setup.exe"), bad);
    fetched = release_tool(args);
    EXPECT_EQ(fetched.exit_code, 1);
    EXPECT_EQ(fetched.err, "The signature verification failed\n");
    // `Finished` tells that the bytes have arrived, not that they are proven: it is printed for a
    // bad signature too, and `ok` is what must be missing.
    EXPECT_TRUE(fetched.out.ends_with("{\"event\":\"Finished\"}\n")) << fetched.out;
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(ReleaseToolTest, DownloadDrawsABarOnATerminal) {
    auto manifest = std::make_shared<std::string>();
    auto server = slow_release_server(manifest, true);
    *manifest = manifest_for(server.url("/large.exe"), keys_->sign(large_installer_, "release", false, "version:" + kRelease));
    constexpr std::size_t kColumns = 72;
    const auto shown = release_tool_on_terminal(
        {"download", "--endpoint", server.url("/latest.json"), "--pubkey", key_}, kColumns);
    ASSERT_EQ(shown.exit_code, 0) << shown.err;

    // Standard output is what it is without a terminal.
    const auto printed = lines(shown.out);
    ASSERT_GE(printed.size(), 4u) << shown.out;
    // 3145728 is 3 × 1024 × 1024, the large installer's size, which the bar shows as `3.0 MiB`.
    EXPECT_EQ(printed.front(), R"({"event":"Started","data":{"contentLength":3145728}})");
    EXPECT_EQ(printed[printed.size() - 2], R"({"event":"Finished"})");
    EXPECT_EQ(printed.back(), "ok");

    // One line drawn over itself, never as wide as the terminal, ended once at the end.
    std::string after;
    const auto drawn = frames(shown.err, &after);
    ASSERT_TRUE(shown.err.starts_with("\r")) << shown.err;
    EXPECT_TRUE(shown.err.ends_with("\n")) << shown.err;
    EXPECT_EQ(after, "");
    ASSERT_GE(drawn.size(), 3u) << shown.err;
    // A line as wide as the terminal could wrap, and "\r" would then return to the start of the
    // second row and leave the first one standing.
    for (const auto& line : drawn) EXPECT_LT(line.size(), kColumns) << line;
    EXPECT_TRUE(drawn.back().starts_with("[####")) << drawn.back();
    EXPECT_NE(drawn.back().find("3.0 MiB / 3.0 MiB"), std::string::npos) << drawn.back();
    EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [](const std::string& line) {
        return line.find(" KiB / 3.0 MiB") != std::string::npos || line.find(" MiB / 3.0 MiB") != std::string::npos;
    }));
    // The rate and the time left must stand in the same frame. Any frame will do, since neither
    // can be known in the first moments.
    EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [](const std::string& line) {
        return line.find("iB/s") != std::string::npos && line.find(" left") != std::string::npos;
    })) << shown.err;
    // Redrawn a few times a second, not once per piece.
    EXPECT_LT(drawn.size() * 4, printed.size()) << drawn.size() << " redraws for " << printed.size() << " lines";

    // Without a Content-Length: the bytes and the rate, no bar and no time left.
    auto unannounced = slow_release_server(manifest, false);
    *manifest = manifest_for(unannounced.url("/large.exe"),
                             keys_->sign(large_installer_, "release", false, "version:" + kRelease));
    // This server shares the manifest text with the first one, and the text now points at its own
    // port. The missing length is thus the one difference from the run above.
    const auto unknown = release_tool_on_terminal(
        {"download", "--endpoint", unannounced.url("/latest.json"), "--pubkey", key_}, kColumns);
    ASSERT_EQ(unknown.exit_code, 0) << unknown.err;
    ASSERT_FALSE(unknown.out.empty());
    // The unknown length is announced as `null` and not left out, so a reader of the events finds
    // the member in both cases.
    EXPECT_TRUE(lines(unknown.out).front().ends_with(R"({"contentLength":null}})")) << unknown.out;
    const auto counted = frames(unknown.err);
    ASSERT_FALSE(counted.empty()) << unknown.err;
    EXPECT_TRUE(unknown.err.ends_with("\n"));
    EXPECT_TRUE(counted.back().starts_with("3.0 MiB")) << counted.back();
    // A frame drawn before there is a rate passes as well: both searches then find nothing and
    // return the same value.
    for (const auto& line : counted) {
        // No bar and no total: the only "/" is the rate's.
        EXPECT_EQ(line.find_first_of("[/"), line.find("/s")) << line;
        EXPECT_EQ(line.find("left"), std::string::npos) << line;
    }
}

TEST_F(ReleaseToolTest, QuietLeavesOnlyTheResultAndErrorsStartOnTheirOwnLine) {
    auto manifest = std::make_shared<std::string>();
    auto server = slow_release_server(manifest, true);
    const std::string good = keys_->sign(large_installer_, "release", false, "version:" + kRelease);
    // Signed by the right key for the right version but over other bytes, so the download runs to
    // its end and fails at the proof.
    const std::string bad = keys_->sign(keys_->write("other-large.exe", "MZ another installer"), "release", false,
                                        "version:" + kRelease);
    const std::vector<std::string> args{"download", "--quiet", "--endpoint=" + server.url("/latest.json"),
                                        "--pubkey=" + key_};

    *manifest = manifest_for(server.url("/large.exe"), good);
    auto fetched = release_tool(args);
    EXPECT_EQ(fetched.exit_code, 0) << fetched.err;
    EXPECT_EQ(fetched.out, "ok\n");
    EXPECT_EQ(fetched.err, "");
    // `--quiet` removes the events from standard output, not the bar: on a terminal the bar is
    // still drawn, and with standard error in a file nothing is.
    fetched = release_tool_on_terminal(args, 80);
    EXPECT_EQ(fetched.exit_code, 0) << fetched.err;
    EXPECT_EQ(fetched.out, "ok\n");
    EXPECT_NE(frames(fetched.err).back().find("3.0 MiB / 3.0 MiB"), std::string::npos) << fetched.err;

    *manifest = manifest_for(server.url("/large.exe"), bad);
    fetched = release_tool(args);
    EXPECT_EQ(fetched.exit_code, 1);
    EXPECT_EQ(fetched.out, "");
    EXPECT_EQ(fetched.err, "The signature verification failed\n");
    fetched = release_tool_on_terminal(args, 80);
    EXPECT_EQ(fetched.exit_code, 1);
    EXPECT_EQ(fetched.out, "");
    std::string after;
    const auto drawn = frames(fetched.err, &after);
    // The bar's line must be ended before the error is written, or the message would land on the
    // end of the bar. `after` holds what follows that line break, so it must be the message and
    // nothing else.
    EXPECT_EQ(after, "The signature verification failed\n") << fetched.err;
    ASSERT_FALSE(drawn.empty()) << fetched.err;
    EXPECT_NE(drawn.back().find("3.0 MiB / 3.0 MiB"), std::string::npos) << fetched.err;

    EXPECT_EQ(release_tool({"download", "--quiet=yes"}).exit_code, 2);
    EXPECT_NE(release_tool({"download", "--help"}).out.find("--quiet"), std::string::npos);
}

TEST_F(ReleaseToolTest, DownloadWritesBesideTheOutputAndNamesItOnlyOnceProven) {
    // The body is written while it arrives, into a temporary file in the output's folder; the
    // output's own name holds its old bytes until the proof holds, and nothing else is left.
    const std::string installer = testing::read_file(installer_);
    const std::string good = installer_signature();
    const std::string bad = other_bytes_signature();
    const auto folder = scratch_ / "downloads";
    std::filesystem::create_directory(folder);
    const auto output = folder / "setup.exe";
    // Sorted because a directory is listed in no fixed order. `.` comes before letters, so the
    // hidden temporary file is first and `setup.exe` second.
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };

    auto manifest = std::make_shared<std::string>();
    // Filled in by the server's handler and read after the tool has ended. These are declared
    // before the server because the handler refers to them and they must outlive it.
    std::vector<std::string> seen_midway;
    std::string output_midway;
    LoopbackServer server(
        [&](Connection& connection, const Request& request) {
            if (request.target == "/latest.json") return connection.send(testing::response(200, *manifest));
            // Announces the full length but sends just the first ten bytes, which keeps the
            // download open while the folder is looked at.
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(installer.size()) +
                            "\r\nConnection: close\r\n\r\n" + installer.substr(0, 10));
            // Gives the tool 200 ms to write the first bytes to its temporary file before the
            // folder is listed.
            connection.pause(std::chrono::milliseconds(200));
            seen_midway = entries();
            output_midway = testing::read_file(output);
            connection.send(installer.substr(10));
        },
        testing::TlsFiles{pki_.server_cert, pki_.server_key});
    const std::vector<std::string> args{"download", "--endpoint", server.url("/latest.json"), "--pubkey", key_,
                                        "--output", output.string()};

    const struct {
        const char* name;
        const std::string& signature;
        int exit_code;
        std::string afterwards;  // the output's bytes after the run
    } cases[] = {{"proven", good, 0, installer}, {"not proven", bad, 1, "the earlier download"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the old bytes back before each run, since the proven case replaces them; the second
        // case can then show that a failed proof leaves them alone.
        std::ofstream(output, std::ios::binary) << "the earlier download";
        *manifest = manifest_for(server.url("/setup.exe"), c.signature);
        const auto fetched = release_tool(args);
        EXPECT_EQ(fetched.exit_code, c.exit_code) << fetched.err;
        // An ASSERT, because the lines below index both entries.
        ASSERT_EQ(seen_midway.size(), 2u);
        EXPECT_TRUE(seen_midway[0].starts_with(".setup.exe.") && seen_midway[0].ends_with(".part")) << seen_midway[0];
        EXPECT_EQ(seen_midway[1], "setup.exe");
        EXPECT_EQ(output_midway, "the earlier download");
        // In both cases the temporary file is gone: it has taken the output's name after a proof,
        // or been removed without one.
        EXPECT_EQ(entries(), std::vector<std::string>{"setup.exe"});
        EXPECT_EQ(testing::read_file(output), c.afterwards);
    }
}

}  // namespace
}  // namespace kestrune
