/*
 * Turns one command line into one call of a run_ function and returns that function's result as
 * the exit status of the process. The arguments are fetched as UTF-8, checked as a whole, then
 * split into the command word and the rest, which is passed on unparsed. Help and the version are
 * answered here, before a command runs. The commands get standard output and standard error as
 * parameters and do not choose their own streams.
 */
#include "tools/release/commands.h"
#include "tools/release/manifest_signing.h"
#include "tools/release/release_command.h"
#include "tools/release/signing_commands.h"

#include "platform/program.h"
#include "platform/standard_streams.h"
#include "platform/terminal.h"
#include "platform/utf8.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Goes to standard output when help is asked for and to standard error after a mistake, so a
// script that captures the output does not take the usage for a result. Nothing ties this text to
// the parsing: what is accepted is decided by a command's OptionSpec and its own checks, as in
// run_sign_manifest, so a change on one side has to be repeated by hand on the other.
constexpr std::string_view kUsage = R"(usage: kestrune-release COMMAND [OPTIONS]

  keygen --secret-key FILE --public-key FILE [--unencrypted] [--force]
      Make a minisign key pair. The secret key is encrypted with a password (asked for
      twice on the terminal) unless --unencrypted is given; existing files are kept
      unless --force is given. Prints the key id and the Base64 that builds take.
  sign --key SECRET_KEY --version V [--output FILE] FILE
      Sign FILE for version V (a prehashed minisign signature whose trusted comment
      names the version) into FILE.minisig, or the --output file.
  release --version V [--notes TEXT] [--pub-date DATE] --key SECRET_KEY
          --base-url URL --platform KEY=INSTALLER [--platform ...] --output DIR
          [--pubkey BASE64]... [--current-version V] [--allow-downgrades]
      Sign each installer for V, write latest.json with the URL base-url + file name,
      prove every entry as a launcher would, and leave in the new folder DIR exactly
      what to upload: the installers, their .minisig files and latest.json. V must be
      newer than the current version (unless --allow-downgrades); the secret key must
      be the pair of the public key launchers verify with.
  manifest --version V [--notes TEXT] [--pub-date DATE] [--pubkey BASE64]...
           [--allow-unversioned] --platform KEY=URL=SIGFILE [--platform ...]
      Print a release manifest; each signature is the Base64 of its .minisig file.
      With --pubkey, every signature must verify against the installer beside it
      (SIGFILE without ".minisig"). A signature whose trusted comment names no version
      is refused unless --allow-unversioned is given.
  lint [--pubkey BASE64]... [--signature SIGFILE] FILE
      Read a manifest as the launcher would; print it as the launcher keeps it. When it
      is signed (FILE.minisig, or SIGFILE), prove the signature as a launcher built with
      requireSignedManifest would, and show when it expires (a warning within 7 days).
  sign-manifest --key SECRET_KEY [--lifetime-days N] [--pubkey BASE64]... [--output FILE] FILE
      Sign the manifest FILE into FILE.minisig (or the --output file) with an expiry N days
      on (30 unless given) in the trusted comment, for launchers built to require signed
      manifests; the signature must prove with the trusted keys before it is written.
  check [--endpoint URL]... [--current-version V] [--target KEY]
        [--header NAME:VALUE]... [--timeout MS] [--proxy URL] [--allow-downgrades]
        [--pubkey BASE64]... [--require-signed-manifest]
      Run the launcher's update check; print null or the offered update. With
      --require-signed-manifest the manifest must come with a fresh signature, as for a
      launcher built with KESTRUNE_REQUIRE_SIGNED_MANIFEST.
  verify [--pubkey BASE64]... --signature BASE64 --version V [--require-signed-version] FILE
      Prove FILE with a signature as a manifest carries it.
  download [check options] [--require-signed-version] [--output FILE] [--quiet]
      Check, download and prove as the launcher would, printing each progress message
      (--quiet leaves them out); --timeout bounds the check and the download each. When
      standard error is a terminal, a progress bar is drawn there.
  --help, --version

keygen, sign, sign-manifest and release ask for the secret key's password on the
terminal, or take it from --password-file FILE (its first line) or --password-env NAME
(that environment variable) for unattended use. SOURCE_DATE_EPOCH, when set, is the time that signatures
and the manifest state.

Options take their value as "--name value" or "--name=value". Defaults come from this
build's configuration: its endpoint, its public keys, and its own version as the current
version. --pubkey, given once per key, replaces the trusted keys: a signature is proved with
the one whose key id it names. Exit status: 0 done, 1 the release or the request failed,
2 a wrong command line.
)";

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrune::release;
    // Done before the first byte is written: in text mode Windows turns a line feed into two
    // characters, and the output would differ between systems.
    kestrune::platform::use_binary_standard_streams();
    // Has to come before any input or output on these streams, because its effect afterwards is
    // implementation-defined. From here on C stdio and the C++ streams buffer separately, so
    // printf mixed with std::cout could come out of order.
    std::ios::sync_with_stdio(false);
    // The command line as UTF-8 on every system (Windows hands main() its ANSI code page).
    kestrune::platform::set_launcher_arguments(argc, argv);
    const std::vector<std::string> line = kestrune::platform::launcher_arguments();
    // Element 0 is the program's own name, so fewer than two elements means that no command was
    // given. The check also makes line[1] and line.begin() + 2 valid below.
    if (line.size() < 2) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    // Runs over the program name too, and ahead of the help check, so a badly encoded argument is
    // refused even beside --help.
    for (const auto& argument : line) {
        // Everything the tool prints is JSON or UTF-8 text; a byte string that is not UTF-8
        // could only be printed wrong.
        if (!kestrune::platform::is_valid_utf8(argument)) {
            // The message itself must be valid UTF-8, so the argument is shown in converted form
            // and not byte for byte.
            std::cerr << "kestrune-release: an argument is not valid UTF-8: "
                      << kestrune::platform::to_valid_utf8(argument) << '\n';
            return kExitUsage;
        }
    }
    // A view into `line`, which is const and lives until main returns; the view would dangle if
    // `line` were changed or moved from.
    const std::string_view command = line[1];
    const std::vector<std::string> args(line.begin() + 2, line.end());
    // "--help" counts anywhere after the command, even where an option's value is expected: `sign
    // --key --help` prints the usage and signs nothing. "-h" and "help" count only in the
    // command's place, so a file named "help" can still be an argument.
    const bool help = command == "--help" || command == "-h" || command == "help" ||
                      std::find(args.begin(), args.end(), "--help") != args.end();
    if (help) {
        std::cout << kUsage;
        return kExitOk;
    }
    // Looked for only in the command's place, because `sign --version V` and other commands use
    // the same word for an option with a value.
    if (command == "--version") {
        std::cout << "kestrune-release " << version_text() << '\n';
        return kExitOk;
    }
    if (command == "keygen") return run_keygen(args, std::cout, std::cerr);
    if (command == "sign") return run_sign(args, std::cout, std::cerr);
    if (command == "release") return run_release(args, std::cout, std::cerr);
    if (command == "manifest") return run_manifest(args, std::cout, std::cerr);
    if (command == "lint") return run_lint(args, std::cout, std::cerr);
    if (command == "sign-manifest") return run_sign_manifest(args, std::cout, std::cerr);
    if (command == "check") return run_check(args, std::cout, std::cerr);
    if (command == "verify") return run_verify(args, std::cout, std::cerr);
    // The one command that is also told whether standard error is a terminal, which decides
    // whether a progress bar may be drawn there.
    if (command == "download") {
        return run_download(args, std::cout, std::cerr, kestrune::platform::standard_error_is_terminal());
    }
    std::cerr << "kestrune-release: unknown command `" << command << "`\n\n" << kUsage;
    return kExitUsage;
}
