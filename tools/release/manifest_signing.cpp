/*
 * Signs a manifest with an expiry in the trusted comment, and reports on such a signature later.
 * Signing runs in a fixed order: options, trusted keys, manifest and time are settled first, then
 * the secret key is opened, the signature is made in memory and proved, and only then is a file
 * written. Both directions rest on updater::prove_fresh_manifest, so signing and reporting accept
 * the same signatures. Wrong command lines return through usage(), later failures through
 * failed().
 */
#include "tools/release/manifest_signing.h"

#include "lib/rfc3339.h"
#include "platform/part_file.h"
#include "platform/utf8.h"
#include "tools/release/commands.h"
#include "tools/release/exit_status.h"
#include "tools/release/file_proof.h"
#include "tools/release/key_access.h"
#include "tools/release/options.h"
#include "tools/release/temporary_name.h"
#include "tools/signing/signature.h"
#include "updater/manifest_signature.h"

#include <charconv>
#include <filesystem>
#include <ostream>
#include <span>


namespace kestrune::release {
namespace {

// UTC, to the second: "2027-01-16T10:00:00Z".
std::string utc_text(std::chrono::sys_seconds time) {
    // Rounds down, not toward zero, so the time of day stays between 0 and 24 hours even before
    // 1970: one second before the epoch is 23:59:59 on the day before. An empty result means the
    // time could not be formatted, and the caller has to test for it.
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(time - day);
    return rfc3339::format({.year = static_cast<int>(date.year()),
                            .month = static_cast<int>(static_cast<unsigned>(date.month())),
                            .day = static_cast<int>(static_cast<unsigned>(date.day())),
                            .hour = static_cast<int>(clock.hours().count()),
                            .minute = static_cast<int>(clock.minutes().count()),
                            .second = static_cast<int>(clock.seconds().count())})
        .value_or("");
}

}  // namespace

// A signature file that cannot be read, or a signature that fails the proof, returns its error at
// once, so the text below is built only for a signature that holds at `now`.
Result<std::string> manifest_expiry_note(const std::string& body, const std::string& signature_file,
                                         const std::vector<std::string>& pubkeys,
                                         std::chrono::system_clock::time_point now) {
    const auto signature = KESTRUNE_TRY(read_file(signature_file));
    const auto expiry = KESTRUNE_TRY(updater::prove_fresh_manifest(body, signature, pubkeys, now));
    // `now` is cut to whole seconds to match the expiry, then the remainder is rounded down to
    // days: 36 hours left reads "1 day", and 23 hours reads "0 days". The warning compares the
    // exact remainder and not the rounded count.
    const auto remaining = expiry.time - std::chrono::floor<std::chrono::seconds>(now);
    const auto left = std::chrono::floor<std::chrono::days>(remaining).count();
    std::string note;
    if (remaining < updater::kManifestExpiryWarning) {
        note = "warning: the manifest's signature expires in " + std::to_string(left) + (left == 1 ? " day" : " days") +
               " (" + expiry.text + "); sign it again before then, or launchers will refuse it\n";
    }
    return note + "`" + signature_file + "`: signed by a trusted key, expires " + expiry.text + " (in " +
           std::to_string(left) + (left == 1 ? " day" : " days") + ")\n";
}

// Writes the signature file and one line on `out`. Each early return before the PartFile is
// created leaves the output path untouched.
int run_sign_manifest(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const OptionSpec spec{.valued = {"key", "lifetime-days", "output", kPasswordFileOption, kPasswordEnvOption},
                          .repeated = {"pubkey"},
                          .positionals = 1};
    auto options = Options::parse(args, spec);
    if (!options) return usage(err, "sign-manifest", options.error().text);
    const auto key_path = options->value("key");
    if (!key_path) return usage(err, "sign-manifest", "--key is required");
    if (auto checked = check_password_options(*options); !checked) return usage(err, "sign-manifest", checked.error().text);
    // Holds the default until --lifetime-days replaces it. std::from_chars leaves it unchanged
    // when it finds no number or one too large for an int, so the range test alone would let such
    // input pass as the default; the error code has to be tested as well.
    int lifetime = static_cast<int>(updater::kDefaultManifestLifetime.count());
    if (const auto days = options->value("lifetime-days")) {
        const auto [end, error] = std::from_chars(days->data(), days->data() + days->size(), lifetime);
        // The end pointer must reach the end of the text: "30d" parses as 30 but stops at the "d"
        // and is refused. A leading space or plus sign is refused too, since from_chars skips
        // neither.
        if (days->empty() || error != std::errc{} || end != days->data() + days->size() || lifetime < 1 || lifetime > 3660) {
            return usage(err, "sign-manifest", "--lifetime-days `" + *days + "` is not a number of days from 1 to 3660");
        }
    }
    // front() is valid because parse() has already insisted on exactly one positional argument.
    const std::string manifest = options->positionals().front();
    const std::string output = options->value("output").value_or(manifest + std::string(signing::kSignatureSuffix));

    // The launcher's trusted keys: the ones given, or this build's.
    auto given_keys = launchers_pubkeys(*options);
    if (!given_keys) return failed(err, given_keys.error().text);
    std::vector<std::string> pubkeys = std::move(*given_keys);

    // Read once and kept: the same bytes are signed and proved, so a file changed meanwhile cannot
    // make the two steps disagree.
    const auto body = read_file(manifest);
    if (!body) return failed(err, body.error().text);
    const auto time = signing_time();
    if (!time) return failed(err, time.error().text);
    const std::chrono::sys_seconds signed_at{std::chrono::seconds(*time)};
    // Counted from the stated signing time, not from the clock: signed at 2026-12-17T10:00:00Z for
    // 30 days, it expires at 2027-01-16T10:00:00Z.
    const std::string expires = utc_text(signed_at + std::chrono::days(lifetime));
    if (expires.empty()) return failed(err, "the expiry is beyond what an RFC 3339 time can state");
    const std::string name = platform::path_to_utf8(platform::path_from_utf8(manifest).filename());
    // TAB separates the fields of the trusted comment and a line break would end it, so a name
    // holding either could be read as further fields or break the signature file's lines.
    if (name.find_first_of("\t\r\n") != std::string::npos) return failed(err, "the manifest's file name holds a TAB or line break");
    const std::string comment =
        "timestamp:" + std::to_string(*time) + "\tfile:" + name + "\thashed\texpires:" + expires;

    // Left until the manifest, time and name have passed their checks, so that nobody types a
    // password for a run that would have failed anyway.
    const auto key = load_secret_key(*key_path, *options, err);
    if (!key) return failed(err, key.error().text);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body->data()), body->size());
    const std::string signature = signing::signature_file(*key, signing::digest_of(bytes), comment);
    // Proved as a launcher will prove it before anything is written: the key must be trusted
    // and the expiry still ahead (SOURCE_DATE_EPOCH may lie far back).
    if (auto proved = updater::prove_fresh_manifest(*body, signature, pubkeys, std::chrono::system_clock::now());
        !proved) {
        return failed(err, proved.error().text);
    }

    // The signature goes to a temporary name and takes the output name in finish_as, which is
    // reached only after a complete write.
    auto part = platform::PartFile::create(temporary_beside(platform::path_from_utf8(output)));
    if (!part) return failed(err, "cannot write `" + output + "`: " + part.error().text);
    const std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size());
    if (auto done = part->write(text); !done) return failed(err, "cannot write `" + output + "`: " + done.error().text);
    if (auto done = part->finish_as(platform::path_from_utf8(output)); !done) {
        return failed(err, "cannot write `" + output + "`: " + done.error().text);
    }
    out << "signed `" << manifest << "` with key id " << signing::key_id_text(key->key_id()) << ", expires " << expires
        << '\n';
    return kExitOk;
}

}  // namespace kestrune::release
