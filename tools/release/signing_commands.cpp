/*
 * Turns the argument lists of `keygen` and `sign` into files on disk. Each command parses its
 * options first and answers a misuse through `usage`, then does its work step by step and ends at
 * the first failure through `failed`. Key material and signatures are made in memory and written
 * near the end, so a failure before that leaves the disk as it was. Only after the writing has
 * succeeded does a command print to `out` and return `kExitOk`.
 */
#include "tools/release/signing_commands.h"

#include "lib/base64.h"
#include "lib/semver.h"
#include "platform/part_file.h"
#include "platform/utf8.h"
#include "tools/release/commands.h"
#include "tools/release/exit_status.h"
#include "tools/release/key_access.h"
#include "tools/release/options.h"
#include "tools/release/temporary_name.h"
#include "tools/signing/secret_key.h"
#include "tools/signing/signature.h"

#include <ostream>

#include <sodium.h>

namespace kestrune::release {
// The checks that need only the arguments come before the password is obtained, so nobody types a
// password for a command that is then refused.
int run_keygen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const OptionSpec spec{.valued = {"secret-key", "public-key", kPasswordFileOption, kPasswordEnvOption},
                          .flags = {"force", "unencrypted"}};
    auto options = Options::parse(args, spec);
    if (!options) return usage(err, "keygen", options.error().text);
    const auto secret_path = options->value("secret-key");
    const auto public_path = options->value("public-key");
    if (!secret_path || !public_path) return usage(err, "keygen", "--secret-key and --public-key are required");
    if (auto checked = check_password_options(*options); !checked) return usage(err, "keygen", checked.error().text);
    const bool unencrypted = options->flag("unencrypted");
    if (unencrypted && (options->value(kPasswordFileOption) || options->value(kPasswordEnvOption))) {
        return usage(err, "keygen", "--unencrypted takes no password");
    }
    // Compared as paths, not as text: `keys//a` and `keys/a` are the same file to this check.
    if (platform::path_from_utf8(*secret_path) == platform::path_from_utf8(*public_path)) {
        return usage(err, "keygen", "the secret and the public key need two files");
    }

    // Stays empty only with --unencrypted. `secret_key_file` takes the optional itself, so a key
    // without a password is a distinct case and not a key with an empty one.
    std::optional<std::string> password;
    if (!unencrypted) {
        auto given = new_password(*options);
        if (!given) return failed(err, given.error().text);
        password = std::move(*given);
    }
    const signing::SecretKey key = signing::SecretKey::generate();
    auto secret_text = signing::secret_key_file(key, password);
    // Wiped right after its one use and before the result is looked at, so the failure return
    // below passes through the wipe too. The secret text gets the same treatment after the write.
    if (password) sodium_memzero(password->data(), password->size());
    if (!secret_text) return failed(err, secret_text.error().text);
    const std::string public_text = signing::public_key_file(key);
    // Both files go through one call because they are of use only together: without --force an
    // existing key is kept, and a replacement that fails halfway must leave the old pair.
    auto written = write_key_pair(*secret_path, *secret_text, *public_path, public_text, options->flag("force"));
    sodium_memzero(secret_text->data(), secret_text->size());
    if (!written) return failed(err, written.error().text);

    // The build option carries the whole public key file in Base64, its comment line included, not
    // just the key line.
    out << "key id " << signing::key_id_text(key.key_id()) << (unencrypted ? ", secret key not encrypted" : "")
        << "\nbuild launchers with -DKESTRUNE_UPDATE_PUBKEY=" << base64::encode(public_text) << '\n';
    return kExitOk;
}

// The signature covers the version as well as the file, so --version is required and has to parse.
int run_sign(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const OptionSpec spec{.valued = {"key", "version", "output", kPasswordFileOption, kPasswordEnvOption},
                          .positionals = 1};
    auto options = Options::parse(args, spec);
    if (!options) return usage(err, "sign", options.error().text);
    const auto key_path = options->value("key");
    const auto version = options->value("version");
    if (!key_path || !version) return usage(err, "sign", "--key and --version are required");
    if (auto checked = check_password_options(*options); !checked) return usage(err, "sign", checked.error().text);
    // The launcher compares the signed version with the announced one as versions.
    const auto parsed = semver::parse(*version);
    if (!parsed) return failed(err, "--version `" + *version + "`: " + parsed.error().text);
    // `front()` needs an element to be there; `.positionals = 1` in the spec is what asks the
    // parser for it.
    const std::string file = options->positionals().front();
    const std::string output = options->value("output").value_or(file + std::string(signing::kSignatureSuffix));

    // Settled before the key is opened, so a time that cannot be had ends the command first.
    const auto time = signing_time();
    if (!time) return failed(err, time.error().text);
    // Takes `err` besides returning an error, because it can warn about a key and still load it.
    const auto key = load_secret_key(*key_path, *options, err);
    if (!key) return failed(err, key.error().text);
    const auto signature = signing::sign_file(*key, file, parsed->text(), *time);
    if (!signature) return failed(err, signature.error().text);

    // Written whole under a temporary name, then renamed over the output, as minisign replaces it.
    auto part = platform::PartFile::create(temporary_beside(platform::path_from_utf8(output)));
    if (!part) return failed(err, "cannot write `" + output + "`: " + part.error().text);
    // A view into `signature`, which must stay alive until the write is done.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(signature->data()), signature->size());
    if (auto done = part->write(bytes); !done) return failed(err, "cannot write `" + output + "`: " + done.error().text);
    // The output name changes only here. The messages name the output and not the temporary file,
    // which the caller never chose.
    if (auto done = part->finish_as(platform::path_from_utf8(output)); !done) {
        return failed(err, "cannot write `" + output + "`: " + done.error().text);
    }
    out << "signed `" << file << "` for version " << parsed->text() << " with key id "
        << signing::key_id_text(key->key_id()) << '\n';
    return kExitOk;
}

}  // namespace kestrune::release
