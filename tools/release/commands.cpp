/*
 * Carries out the release tool's subcommands. Each run function parses its arguments against an
 * OptionSpec and returns `usage` for a wrong command line or `failed` for a step that does not
 * succeed; results go to `out`, messages to `err`. `check` and `download` share check_setup, which
 * lays the command line over the compiled settings and feeds the updater's check. `manifest`
 * builds its document in memory and has the updater's reader and check_signature accept it before
 * printing, while `lint` and `verify` hand existing files to the updater's readers and proofs.
 */
#include "tools/release/commands.h"

#include "lib/base64.h"
#include "lib/semver.h"
#include "platform/utf8.h"
#include "src/config.h"
#include "tools/release/file_proof.h"
#include "tools/release/key_access.h"
#include "tools/release/manifest_signing.h"
#include "tools/release/options.h"
#include "tools/release/progress_bar.h"
#include "tools/release/proven_output.h"
#include "tools/signing/signature.h"
#include "updater/check.h"
#include "updater/config.h"
#include "updater/download.h"
#include "updater/manifest.h"
#include "updater/time_limit.h"
#include "updater/update_metadata.h"
#include "updater/verify.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>

#include <nlohmann/json.hpp>

namespace kestrune::release {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;


// A time limit in milliseconds, as the bridge takes it; more digits than any number holds are
// the longest limit too.
Result<std::optional<std::chrono::milliseconds>> read_timeout(const Options& options) {
    const auto text = options.value("timeout");
    if (!text) return std::nullopt;
    std::uint64_t ms = 0;
    // from_chars stops at the first character that is no digit: for `12a` the end lies before the
    // `a`, and `-5` is not read at all, so both are refused below. For 99999999999999999999 it
    // passes over all the digits, reports out of range and leaves `ms` at 0, which is why the
    // maximum is put in by hand afterwards.
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ms);
    const bool digits = !text->empty() && end == text->data() + text->size();
    if (!digits || (error != std::errc{} && error != std::errc::result_out_of_range)) {
        return fail("--timeout `" + *text + "` is not a number of milliseconds");
    }
    if (error == std::errc::result_out_of_range) ms = std::numeric_limits<std::uint64_t>::max();
    return updater::time_limit(ms);
}

// Shared by `check` and `download`; run_download copies it and adds its own options to the copy.
const OptionSpec kCheckSpec{
    .valued = {"current-version", "target", "timeout", "proxy"},
    .repeated = {"endpoint", "header", "pubkey"},
    .flags = {"allow-downgrades", "require-signed-manifest"},
};

struct CheckSetup {
    updater::UpdaterState state;
    updater::CheckOptions options;
    updater::CheckContext context;
};

// The launcher's own settings section with the command line's changes, read by the
// launcher's own reader, so the https rule and every other setting rule still apply.
Result<CheckSetup> check_setup(const Options& options) {
    json section = json::parse(config::updater_section());
    // Values from the command line replace the compiled list instead of adding to it. The flags
    // below can only switch a setting on; leaving one out keeps what the build says.
    if (const auto endpoints = options.values("endpoint"); !endpoints.empty()) section["endpoints"] = endpoints;
    if (options.flag("allow-downgrades")) section["allowDowngrades"] = true;
    if (const auto pubkeys = options.values("pubkey"); !pubkeys.empty()) section["pubkey"] = pubkeys;
    if (options.flag("require-signed-version")) section["requireSignedVersion"] = true;
    if (options.flag("require-signed-manifest")) section["requireSignedManifest"] = true;
    auto settings = updater::read_config(section);
    if (!settings) return fail(updater::config_failure_text(settings.error()));

    CheckSetup setup;
    setup.state.config = std::move(*settings);

    for (const auto& header : options.values("header")) {
        // Split at the first colon, so the value may hold more of them: `X-Tag: a:b` gives `X-Tag`
        // and `a:b`.
        const auto colon = header.find(':');
        if (colon == std::string::npos) return fail("--header `" + header + "` is not NAME:VALUE");
        std::string value = header.substr(colon + 1);
        // For a value that is empty or all blanks, the search returns npos and the erase clears
        // the whole string, so `NAME:` stands for an empty value.
        value.erase(0, value.find_first_not_of(" \t"));
        setup.options.headers.emplace_back(header.substr(0, colon), value);
    }
    setup.options.timeout = KESTRUNE_TRY(read_timeout(options));
    setup.options.proxy = options.value("proxy");
    setup.options.target = options.value("target");

    const config::Config compiled = config::compiled_config();
    // The given version stands in for the compiled one, so the check can be made as a launcher of
    // another version. Text that is not semver ends the setup with an error.
    setup.context.current_version =
        KESTRUNE_TRY(semver::parse(options.value("current-version").value_or(compiled.identity.version)));
    // Without a bundle type in the build, `installer` stays unset.
    if (compiled.bundle_type) setup.context.installer = std::string(config::bundle_type_name(*compiled.bundle_type));
    setup.context.product_name = compiled.identity.product_name;
    return setup;
}

// An error means the check itself failed; a success holding nullopt means that no update is
// offered. Callers have to test both levels.
Result<std::optional<updater::Update>> run_launcher_check(const Options& options) {
    const auto setup = KESTRUNE_TRY(check_setup(options));
    return updater::check(setup.state, setup.options, setup.context);
}

}  // namespace

std::string version_text() { return config::compiled_config().identity.version; }

namespace {

// One --platform KEY=URL=SIGFILE of `manifest`, its signature file read.
struct ManifestEntry {
    std::string key;
    std::string url;
    std::string signature_file;
    std::string signature;  // Base64 of the signature file
    // Set by read_signature_file; check_signature reads the trusted comment from it.
    updater::Signature parsed;
};

// The URL may itself hold "=", so the key ends at the first and the file starts after the last.
std::optional<ManifestEntry> split_platform(const std::string& platform) {
    // `k=u?a=b=s.minisig` has its first "=" at 1 and its last at 7, giving key `k`, URL `u?a=b`
    // and file `s.minisig`. With a single "=" both positions are equal and the text is refused.
    // The file's path therefore cannot hold a "=" itself.
    const auto first = platform.find('=');
    const auto last = platform.rfind('=');
    if (first == std::string::npos || first == last) return std::nullopt;
    return ManifestEntry{.key = platform.substr(0, first),
                         .url = platform.substr(first + 1, last - first - 1),
                         .signature_file = platform.substr(last + 1)};
}

// The whole file is encoded, comments and all, since that is the form the manifest carries. It is
// then parsed from the encoded text, so the value to be published is the one that was read
// successfully.
Result<void> read_signature_file(ManifestEntry& entry) {
    const auto text = KESTRUNE_TRY(read_file(entry.signature_file));
    entry.signature = base64::encode(text);
    auto parsed = updater::read_signature(entry.signature);
    if (!parsed) return fail("`" + entry.signature_file + "`: " + parsed.error().text);
    entry.parsed = std::move(*parsed);
    return {};
}

ordered_json manifest_document(const Options& options, const std::vector<ManifestEntry>& entries) {
    ordered_json document;
    document["version"] = *options.value("version");
    if (const auto notes = options.value("notes")) document["notes"] = *notes;
    if (const auto date = options.value("pub-date")) document["pub_date"] = *date;
    document["platforms"] = ordered_json::object();
    for (const auto& entry : entries) {
        // A repeated key would overwrite the earlier entry without a word, so run_manifest refuses
        // duplicates first.
        document["platforms"][entry.key] = {{"url", entry.url}, {"signature", entry.signature}};
    }
    return document;
}

// What a signature must be before it is published: with --pubkey, the proof of the installer
// beside it (SIGFILE without ".minisig") for the release's version; and signed for a version,
// unless --allow-unversioned, which only warns.
Result<void> check_signature(const Options& options, const ManifestEntry& entry, const std::string& release_version,
                             std::ostream& err) {
    // `app.exe.minisig` names the installer `app.exe`. Any other name gives the placeholder
    // INSTALLER, which serves only the advice text, because the check against --pubkey is refused
    // in that case.
    const bool beside = entry.signature_file.ends_with(signing::kSignatureSuffix);
    const std::string installer =
        beside ? entry.signature_file.substr(0, entry.signature_file.size() - signing::kSignatureSuffix.size())
               : std::string("INSTALLER");
    if (const auto pubkeys = options.values("pubkey"); !pubkeys.empty()) {
        if (!beside) {
            return fail("`" + entry.signature_file +
                        "`: to check it against --pubkey, name the signature after its "
                        "installer (INSTALLER.minisig, as minisign does)");
        }
        // The proof covers the file on disk against the very Base64 text that goes into the
        // manifest. Whether a version must be named is not asked here but decided after it, where
        // --allow-unversioned counts.
        auto proof = prove_file(installer, {.pubkeys = {pubkeys.begin(), pubkeys.end()},
                                            .signature = entry.signature,
                                            .version = release_version});
        if (!proof) return fail("`" + entry.signature_file + "`: " + proof.error().text);
    }
    if (updater::signed_version(entry.parsed.trusted_comment)) return {};
    // Without a version in its signed part, the installer can be announced again under any
    // later version: a rollback that the signature does not stop.
    const std::string what = "`" + entry.signature_file +
                             "` does not name the version it was signed for; launchers built with "
                             "requireSignedVersion refuse it. Sign with the version in the trusted comment:\n"
                             "  minisign -S -s SECRET_KEY -t 'version:" + release_version + "' -m " + installer;
    if (!options.flag("allow-unversioned")) {
        return fail("error: " + what + "\n(or pass --allow-unversioned to publish it all the same)");
    }
    // On `err`, so that `out` still carries nothing but the JSON document.
    err << "warning: " << what << '\n';
    return {};
}

}  // namespace

int run_manifest(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const OptionSpec spec{.valued = {"version", "notes", "pub-date"},
                          .repeated = {"platform", "pubkey"},
                          .flags = {"allow-unversioned"}};
    auto options = Options::parse(args, spec);
    if (!options) return usage(err, "manifest", options.error().text);
    const auto platforms = options->values("platform");
    if (!options->value("version")) return usage(err, "manifest", "--version is required");
    if (platforms.empty()) return usage(err, "manifest", "at least one --platform KEY=URL=SIGFILE is required");

    std::vector<ManifestEntry> entries;
    std::set<std::string> keys;
    for (const auto& platform : platforms) {
        auto entry = split_platform(platform);
        if (!entry) return usage(err, "manifest", "--platform `" + platform + "` is not KEY=URL=SIGFILE");
        if (!keys.insert(entry->key).second) return usage(err, "manifest", "platform `" + entry->key + "` is given twice");
        if (auto read = read_signature_file(*entry); !read) return failed(err, read.error().text);
        entries.push_back(std::move(*entry));
    }
    const ordered_json document = manifest_document(*options, entries);

    // The launcher's reader decides whether the document is acceptable.
    auto manifest = updater::read_manifest(json::parse(document.dump()));
    if (!manifest) return failed(err, manifest.error().text);
    // The document is printed only after every signature has passed, so a failure here leaves
    // `out` empty. The version compared is the one the reader took from the manifest, not the raw
    // option.
    for (const auto& entry : entries) {
        if (auto checked = check_signature(*options, entry, manifest->version.text(), err); !checked) {
            return failed(err, checked.error().text);
        }
    }
    out << document.dump(2) << '\n';
    return kExitOk;
}

int run_lint(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    auto options = Options::parse(args, {.valued = {"signature"}, .repeated = {"pubkey"}, .positionals = 1});
    if (!options) return usage(err, "lint", options.error().text);
    const std::string path = options->positionals().front();
    auto text = read_file(path);
    if (!text) return failed(err, text.error().text);
    // A signed manifest: the signature over these exact bytes, and its expiry.
    const std::string signature = options->value("signature").value_or(path + std::string(signing::kSignatureSuffix));
    // A signature named on the command line is checked in any case; the assumed `PATH.minisig`
    // only when it exists, so an unsigned manifest can still be linted.
    if (options->value("signature") || std::filesystem::exists(platform::path_from_utf8(signature))) {
        auto given_keys = launchers_pubkeys(*options);
        if (!given_keys) return failed(err, given_keys.error().text);
        std::vector<std::string> pubkeys = std::move(*given_keys);
        auto note = manifest_expiry_note(*text, signature, pubkeys, std::chrono::system_clock::now());
        if (!note) return failed(err, note.error().text);
        err << *note;
    }
    // The same two stages as the check: the body as JSON, then the manifest rules.
    auto document = updater::parse_json_body(*text);
    if (!document) return failed(err, document.error().text);
    auto manifest = updater::read_manifest(*document);
    if (!manifest) return failed(err, manifest.error().text);
    // Printed from the parsed value in compact form, so the spacing may differ from the file's.
    out << document->dump() << '\n';
    return kExitOk;
}

int run_check(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    auto options = Options::parse(args, kCheckSpec);
    if (!options) return usage(err, "check", options.error().text);
    // check_setup reads the same option again, but its errors come out through `failed` with
    // status 1. Reading it here first makes a bad --timeout a usage error with status 2.
    if (auto timeout = read_timeout(*options); !timeout) return usage(err, "check", timeout.error().text);
    auto update = run_launcher_check(*options);
    if (!update) return failed(err, update.error().text);
    // No update is a valid answer: `null` keeps `out` readable as JSON, and the status is 0.
    if (!*update) {
        out << "null\n";
        return kExitOk;
    }
    const auto metadata = updater::update_metadata(**update);
    if (!metadata) return failed(err, metadata.error().text);
    out << metadata->dump() << '\n';
    return kExitOk;
}

int run_verify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const OptionSpec spec{.valued = {"signature", "version"},
                          .repeated = {"pubkey"},
                          .flags = {"require-signed-version"},
                          .positionals = 1};
    auto options = Options::parse(args, spec);
    if (!options) return usage(err, "verify", options.error().text);
    // Here --signature is the Base64 text itself, in the form a manifest entry carries, and goes
    // straight to the proof; for `lint` the option of that name is a path.
    const auto signature = options->value("signature");
    const auto version = options->value("version");
    if (!signature || !version) return usage(err, "verify", "--signature and --version are required");

    auto given_keys = launchers_pubkeys(*options);
    if (!given_keys) return failed(err, given_keys.error().text);
    std::vector<std::string> pubkeys = std::move(*given_keys);
    auto proof = prove_file(options->positionals().front(),
                            {.pubkeys = {pubkeys.begin(), pubkeys.end()},
                             .signature = *signature,
                             .version = *version,
                             .require_signed_version = options->flag("require-signed-version")});
    if (!proof) return failed(err, proof.error().text);
    out << "ok\n";
    return kExitOk;
}

int run_download(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool err_is_terminal) {
    OptionSpec spec = kCheckSpec;
    spec.valued.insert("output");
    spec.flags.insert({"require-signed-version", "quiet"});
    auto options = Options::parse(args, spec);
    if (!options) return usage(err, "download", options.error().text);
    const auto timeout = read_timeout(*options);
    if (!timeout) return usage(err, "download", timeout.error().text);

    auto update = run_launcher_check(*options);
    if (!update) return failed(err, update.error().text);
    // Unlike `check`, which prints `null` and succeeds, a download with nothing to fetch ends with
    // status 1.
    if (!*update) return failed(err, "no update is offered");
    // The check keeps no time limit in the update; the download command takes its own.
    auto copy = updater::with_overrides(**update, {.timeout = *timeout});
    if (!copy) return failed(err, copy.error().text);

    // The output is written while the bytes arrive and named only once they are proven.
    std::optional<ProvenOutput> written;
    // Without --output the download still runs and its outcome is reported, but no file is
    // created.
    if (const auto output = options->value("output")) {
        auto created = ProvenOutput::create(*output);
        if (!created) return failed(err, created.error().text);
        written.emplace(std::move(*created));
    }
    updater::CopySink copy_to_output;
    if (written) {
        // Both lambdas refer to `written` in this frame, so it has to be filled before them and
        // stay in place until the download returns.
        copy_to_output.write = [&](std::span<const std::uint8_t> range) { return written->write(range); };
        copy_to_output.restart = [&] { return written->restart(); };
    }

    const bool quiet = options->flag("quiet");
    std::optional<ProgressBar> bar;
    if (err_is_terminal) bar.emplace(err);
    auto bytes = updater::download(
        *copy,
        [&](const updater::DownloadProgress& message) {
            // --quiet drops the JSON lines on `out` but not the bar.
            if (!quiet) out << updater::progress_json(message) << '\n';
            if (bar) bar->show(message);
        },
        copy_to_output);
    // Ended before any error text, so that the message does not run into the bar's line.
    if (bar) bar->end();
    if (!bytes) {
        // Pushes the progress lines out ahead of the error, which goes to the other stream.
        out.flush();
        return failed(err, bytes.error().text);
    }
    if (written) {
        // Reached only after a successful download; on the earlier returns the output has not been
        // given its name.
        if (auto kept = written->keep(); !kept) return failed(err, kept.error().text);
    }
    out << "ok\n";
    return kExitOk;
}

}  // namespace kestrune::release
