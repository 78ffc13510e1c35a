/*
 * Builds a signed release folder from installers and proves it as a launcher would read it.
 * run_release() first checks the options, versions, platform keys, installers and public keys,
 * then loads the secret key and requires it to match one of those public keys. Only then does it
 * create a temporary folder beside the output, which write_and_prove() fills with copies,
 * signatures and the manifest before reading them back. The folder takes its final name as the
 * last step, so a failure or an interruption before that leaves no output folder.
 */
#include "tools/release/release_command.h"

#include "lib/base64.h"
#include "lib/rfc3339.h"
#include "lib/semver.h"
#include "lib/url.h"
#include "platform/environment.h"
#include "platform/interruption.h"
#include "platform/utf8.h"
#include "src/config.h"
#include "tools/release/commands.h"
#include "tools/release/exit_status.h"
#include "tools/release/file_proof.h"
#include "tools/release/key_access.h"
#include "tools/release/options.h"
#include "tools/release/temporary_name.h"
#include "tools/signing/signature.h"
#include "updater/check.h"
#include "updater/config.h"
#include "updater/install.h"
#include "updater/manifest.h"
#include "updater/verify.h"
#include "updater/work_directory.h"
#include "updater/zip_extract.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>

#include <nlohmann/json.hpp>

namespace kestrune::release {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The name is taken in the release folder, so run_release() refuses an installer called this.
constexpr std::string_view kManifestName = "latest.json";

// The manifest reader drops every leading lower-case "v" before it reads a version.
std::string_view without_leading_v(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    // "vv1.2.0" gives "1.2.0", while "V1.2.0" comes back unchanged and is left for the version
    // parser to judge.
    return text;
}

// The keys a launcher of this program consults: those of each Windows installer kind it can
// be packaged as, and the key without a kind, in the updater's own order.
std::vector<std::string> pickable_keys() {
    // The default context supplies the `os` and `arch` that the keys are made from;
    // write_and_prove() picks with the same defaults, so a key accepted here is looked up under
    // the same platform there.
    const updater::CheckContext launcher;
    std::vector<std::string> keys;
    for (const auto kind : {config::BundleType::Nsis, config::BundleType::Msi}) {
        for (auto& key : updater::fallback_platforms(launcher.os, launcher.arch, config::bundle_type_name(kind))) {
            // The lists of the two kinds can share a key. A search through the short vector drops
            // the repeat and keeps the order of first appearance, which a set would lose.
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
        }
    }
    return keys;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    // Items `a` and `b` give "`a`, `b`"; an empty list gives an empty text.
    for (const auto& item : items) text += (text.empty() ? "`" : ", `") + item + "`";
    return text;
}

// One path segment: everything but the URL's unreserved characters percent-encoded.
std::string encode_segment(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned: a UTF-8 byte above 127 could be negative as a plain char,
    // which std::isalnum does not accept and which would index `kHex` below its start. A space,
    // 0x20, splits into 2 and 0 and becomes "%20"; the two bytes C3 A9 of "é" become "%C3%A9".
    for (const unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The folder the installers are uploaded to; its addresses are its text and a file name.
Result<std::string> read_base_url(const std::string& text) {
    auto parsed = url::parse(text);
    if (!parsed) return fail("--base-url `" + text + "`: " + parsed.error().text);
    // The launcher asks its endpoint over https only; its installers come the same way.
    if (parsed->scheme != "https") return fail("--base-url `" + text + "` must use `https`, as the launcher's endpoint does");
    // File names are appended to this text, so behind a query or a fragment they would no longer
    // be part of the path.
    if (parsed->query || parsed->fragment) return fail("--base-url `" + text + "` is a folder: no query, no fragment");
    std::string base = parsed->text();
    // Without the slash the file name would run into the last folder: "/v2" and "setup.exe" would
    // give "/v2setup.exe".
    if (!base.ends_with('/')) base += '/';
    return base;
}

std::string date_text(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds time{std::chrono::seconds(seconds)};
    // floor rounds towards the past, so the time of day is never negative, even before 1970. 90061
    // is day 1 plus 3661 seconds, 1970-01-02 at 01:01:01; -1 is day -1 plus 86399 seconds,
    // 1969-12-31 at 23:59:59.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    rfc3339::DateTime value{.year = static_cast<int>(date.year()),
                            .month = static_cast<int>(static_cast<unsigned>(date.month())),
                            .day = static_cast<int>(static_cast<unsigned>(date.day())),
                            .hour = static_cast<int>(clock.hours().count()),
                            .minute = static_cast<int>(clock.minutes().count()),
                            .second = static_cast<int>(clock.seconds().count())};
    return rfc3339::format(value).value_or("");
}

// Compares the files themselves and not the spelling of their paths, so a relative and an absolute
// path to one file match. If the comparison fails, the answer is false and the caller treats them
// as two files.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    const bool same = std::filesystem::equivalent(platform::path_from_utf8(a), platform::path_from_utf8(b), error);
    return same && !error;
}

// One installer of the release, once, however many platform keys name it.
struct Installer {
    std::string source;  // as given
    std::string name;    // its file name, in the folder and in its URL
    std::string signature;
};

// Ties a platform key to its installer. It holds an index into Release::installers, not a pointer,
// because that vector still grows while entries are added and may move its elements.
struct Entry {
    std::string key;
    std::size_t installer = 0;
};

// Binary mode keeps "\n" from becoming "\r\n" on Windows, so the file holds exactly the given
// bytes. The stream is tested after close(), since buffered data may fail to reach the disk only
// then; a failed open shows up in the same test.
Result<std::string> write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return fail("cannot write `" + platform::path_to_utf8(path) + "`");
    return std::string(text);
}

// A folder being filled, removed with what it holds unless it is kept.
class FolderInProgress {
public:
    // Only takes charge of the path; the folder itself is created by the caller or was made
    // before.
    explicit FolderInProgress(std::filesystem::path path) : path_(std::move(path)) {}
    // Deleting the copy also leaves the class without a move, so one object alone is responsible
    // for removing the folder.
    FolderInProgress(const FolderInProgress&) = delete;
    ~FolderInProgress() {
        // An empty path is the mark keep_as() leaves: the folder has its final name and must stay.
        if (path_.empty()) return;
        std::error_code ignored;
        // The overload with an error code is used because an exception leaving a destructor would
        // end the program.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    // Renames the folder to its final path. `shown` is the output as the user typed it, for the
    // message.
    Result<void> keep_as(const std::filesystem::path& final_path, const std::string& shown) {
        std::error_code error;
        std::filesystem::rename(path_, final_path, error);
        if (error) return fail("cannot write `" + shown + "`: " + error.message());
        // Cleared only after the rename has succeeded; after a failed one the destructor still
        // removes the temporary folder.
        path_.clear();
        return {};
    }

private:
    std::filesystem::path path_;
};

// A ZIP payload as a launcher takes it (updater/install.cpp): extracted whole, with the
// extraction's refusals and limits, then the first `.exe` or `.msi` at the top level is the
// installer it starts. So the archive is extracted here the same way, into a folder of the
// system's temporary folder that goes again, on an interruption too.
Result<void> check_zip_payload(const std::string& path) {
    const std::string bytes = KESTRUNE_TRY(read_file(path));
    const auto temp = KESTRUNE_TRY(platform::temp_directory());
    std::error_code error;
    const auto absolute_temp = std::filesystem::absolute(temp, error);
    if (error) return fail("cannot check the ZIP archive `" + path + "`: " + error.message());
    // Declared before `scratch`, so it is destroyed after it: the extracted files are gone before
    // the watch ends.
    const platform::InterruptionWatch watch;
    updater::SystemNameRandom random;
    auto made = updater::create_work_directory(absolute_temp, "kestrune-release-check-", random);
    if (!made) return fail("cannot check the ZIP archive `" + path + "`: " + made.error().text);
    const FolderInProgress scratch(std::move(*made));
    // A view into `bytes`, not a copy; `bytes` has to outlive the extraction.
    const std::span archive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (auto extracted = updater::extract_zip(archive, scratch.path()); !extracted) {
        return fail("a launcher would refuse the ZIP archive `" + path + "`: " + extracted.error().text);
    }
    if (auto found = updater::find_extracted_installer(scratch.path()); !found) {
        return fail("a launcher would find nothing to start in the ZIP archive `" + path + "`: " + found.error().text +
                    " (it starts the first `.exe` or `.msi` at the archive's top level)");
    }
    return {};
}

// The first bytes, by the launcher's own rule for what it can install; a ZIP archive must
// also hold an installer the launcher would start.
Result<void> check_installer_kind(const std::string& path) {
    std::ifstream in(platform::path_from_utf8(path), std::ios::binary);
    if (!in) return fail("cannot read `" + path + "`: " + std::strerror(errno));
    std::array<std::uint8_t, 8> head{};
    // A file shorter than 8 bytes sets the stream's fail and end flags but not bad(), so it is no
    // read error here. gcount() then limits the span to what was read: a 3-byte file is judged by
    // 3 bytes, not by the zeros behind them.
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    if (in.bad()) return fail("cannot read `" + path + "`");
    const auto kind = updater::recognise_payload(std::span(head.data(), static_cast<std::size_t>(in.gcount())));
    if (!kind) return fail("`" + path + "` is not an NSIS or MSI installer or a ZIP archive, so a launcher would refuse it (" + kind.error().text + ")");
    if (*kind == updater::PayloadKind::Zip) return check_zip_payload(path);
    return {};
}

// All that one run publishes. run_release() fills it except for the installers' signatures, which
// write_and_prove() adds once the copies exist; that is why it is passed there without const.
struct Release {
    semver::Version version;
    std::optional<std::string> notes;
    std::string pub_date;
    std::string base_url;
    std::vector<std::string> pubkeys;  // Base64 of each public-key file launchers trust
    std::vector<Installer> installers;
    std::vector<Entry> entries;
};

// Between two steps of filling the folder: after an interruption the work stops here, and the
// folder goes as the command returns.
Result<void> not_interrupted(const platform::InterruptionWatch& watch) {
    if (watch.interrupted()) return fail("interrupted");
    return {};
}

// Fills the folder: installers, their signatures, the manifest; then proves it all.
Result<void> write_and_prove(Release& release, const signing::SecretKey& key, std::int64_t time,
                             const std::filesystem::path& folder, const platform::InterruptionWatch& watch,
                             std::ostream& out) {
    for (auto& installer : release.installers) {
        KESTRUNE_TRY(not_interrupted(watch));
        const auto target = folder / platform::path_from_utf8(installer.name);
        std::error_code error;
        // Without an overwrite option, copy_file fails on an existing target. run_release() keeps
        // names unique by exact spelling, so on a file system that ignores case "Setup.exe" and
        // "setup.exe" get past it and stop here.
        std::filesystem::copy_file(platform::path_from_utf8(installer.source), target, error);
        if (error) return fail("cannot copy `" + installer.source + "`: " + error.message());
        // The copy is signed and proven: the bytes that will be uploaded.
        const std::string copy = platform::path_to_utf8(target);
        // Asked again so that an interruption during a long copy does not start the signing as
        // well.
        KESTRUNE_TRY(not_interrupted(watch));
        // The version goes into the signature because the proof below sets
        // `require_signed_version`. The text is kept in `installer` as well as written beside the
        // copy, since the manifest carries it too.
        installer.signature = KESTRUNE_TRY(signing::sign_file(key, copy, release.version.text(), time));
        KESTRUNE_TRY(write_text(folder / platform::path_from_utf8(installer.name + std::string(signing::kSignatureSuffix)),
                                installer.signature));
    }

    // ordered_json writes the members in the order they are added; plain json would sort them and
    // put "version" last.
    ordered_json document;
    document["version"] = release.version.text();
    // Without --notes the member is left out, not written as null or an empty text.
    if (release.notes) document["notes"] = *release.notes;
    document["pub_date"] = release.pub_date;
    document["platforms"] = ordered_json::object();
    for (const auto& entry : release.entries) {
        const auto& installer = release.installers[entry.installer];
        // Keys that share an installer get the same address and signature. The name is encoded for
        // the URL only; the file in the folder keeps its plain name. The signature text is wrapped
        // in Base64 whole, which puts it into one JSON string without its line breaks.
        document["platforms"][entry.key] = {{"url", release.base_url + encode_segment(installer.name)},
                                            {"signature", base64::encode(installer.signature)}};
    }
    const auto manifest_path = folder / std::string(kManifestName);
    KESTRUNE_TRY(not_interrupted(watch));
    KESTRUNE_TRY(write_text(manifest_path, document.dump(2) + "\n"));

    // From here on, only what a launcher reads: the manifest file as written, the copies.
    const auto body = KESTRUNE_TRY(read_file(platform::path_to_utf8(manifest_path)));
    const auto raw = KESTRUNE_TRY(updater::parse_json_body(body));
    const auto manifest = KESTRUNE_TRY(updater::read_manifest(raw));
    const updater::CheckContext launcher;
    for (const auto& entry : release.entries) {
        KESTRUNE_TRY(not_interrupted(watch));
        // Looks the key up in the manifest that was read back, so a key that was written wrongly
        // or cannot be found fails the release.
        const auto picked = KESTRUNE_TRY(updater::pick_platform(manifest, entry.key, launcher.os, launcher.arch, std::nullopt));
        const auto& installer = release.installers[entry.installer];
        // Signature and version come from the manifest read back, not from `installer` and
        // `release`, so a mistake in encoding or writing them makes the proof fail. The file is
        // the copy in the folder, not the source.
        const auto proof = prove_file(platform::path_to_utf8(folder / platform::path_from_utf8(installer.name)),
                                      {.pubkeys = {release.pubkeys.begin(), release.pubkeys.end()},
                                       .signature = picked.signature,
                                       .version = manifest.version.text(),
                                       .require_signed_version = true});
        if (!proof) return fail("`" + entry.key + "`: " + proof.error().text);
        // Printed while the folder still has its temporary name. These lines report proofs; only
        // the final "ok" says that the release is in place.
        out << entry.key << ' ' << picked.url.text() << " proven for " << manifest.version.text() << '\n';
    }
    return {};
}

}  // namespace

// Runs the command and returns its exit status. Whatever can be judged without the secret key is
// checked before the key is loaded, and nothing is written to the output's parent folder until the
// key has matched.
int run_release(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const OptionSpec spec{.valued = {"version", "notes", "pub-date", "key", "base-url", "output",
                                     "current-version", kPasswordFileOption, kPasswordEnvOption},
                          .repeated = {"platform", "pubkey"},
                          .flags = {"allow-downgrades"}};
    auto options = Options::parse(args, spec);
    if (!options) return usage(err, "release", options.error().text);
    const auto given_version = options->value("version");
    const auto key_path = options->value("key");
    const auto base_url = options->value("base-url");
    const auto output = options->value("output");
    const auto platforms = options->values("platform");
    if (!given_version || !key_path || !base_url || !output) {
        return usage(err, "release", "--version, --key, --base-url and --output are required");
    }
    if (platforms.empty()) return usage(err, "release", "at least one --platform KEY=INSTALLER is required");
    if (auto checked = check_password_options(*options); !checked) return usage(err, "release", checked.error().text);

    Release release;
    // Versions as the launcher reads them from a manifest.
    auto version = semver::parse(without_leading_v(*given_version));
    if (!version) return failed(err, "--version `" + *given_version + "`: " + version.error().text);
    release.version = *version;
    // Without --current-version the comparison is made against version_text().
    const std::string current_text = options->value("current-version").value_or(version_text());
    const auto current = semver::parse(current_text);
    if (!current) return failed(err, "--current-version `" + current_text + "`: " + current.error().text);
    // Zero means equal, negative means the release is older. With launchers at 1.3.0, a release
    // 1.2.0 passes only with --allow-downgrades, while 1.3.0 is refused even with it.
    const auto order = semver::compare(release.version, *current);
    if (order == 0) return failed(err, "launchers at " + current->text() + " are never offered " + release.version.text() + ": it is not newer");
    if (order < 0 && !options->flag("allow-downgrades")) {
        return failed(err, release.version.text() + " is older than " + current->text() +
                               ", so launchers would not be offered it (--allow-downgrades publishes it for launchers built to take it)");
    }
    release.notes = options->value("notes");
    auto base = read_base_url(*base_url);
    if (!base) return failed(err, base.error().text);
    release.base_url = std::move(*base);

    const std::vector<std::string> keys = pickable_keys();
    std::set<std::string> seen_keys;
    // Maps a file name to its index in `release.installers`, so that a file given for several keys
    // is copied and signed once.
    std::map<std::string, std::size_t> by_name;
    for (const auto& platform : platforms) {
        // Split at the first "=", so the path may contain more of them: "k=a=b.exe" is key "k" and
        // file "a=b.exe".
        const auto equals = platform.find('=');
        if (equals == std::string::npos) return usage(err, "release", "--platform `" + platform + "` is not KEY=INSTALLER");
        Entry entry{.key = platform.substr(0, equals)};
        const std::string source = platform.substr(equals + 1);
        if (std::find(keys.begin(), keys.end(), entry.key) == keys.end()) {
            return failed(err, "no launcher would pick the platform `" + entry.key + "`; launchers look for " + joined(keys));
        }
        if (!seen_keys.insert(entry.key).second) return usage(err, "release", "platform `" + entry.key + "` is given twice");
        if (auto kind = check_installer_kind(source); !kind) return failed(err, kind.error().text);
        // Only the last path component is kept, since the installers lie side by side in one
        // folder. A path that ends in a separator has none and gives an empty name, refused below.
        const std::string name = platform::path_to_utf8(platform::path_from_utf8(source).filename());
        // The manifest's name and names with the signature suffix are kept for the files
        // write_and_prove() writes itself; an installer so named could collide with one of them.
        if (name.empty() || name == kManifestName || name.ends_with(signing::kSignatureSuffix)) {
            return failed(err, "`" + source + "` cannot be uploaded under its name beside the manifest and the signatures");
        }
        // The size is the index that push_back is about to fill. If the name is already known,
        // emplace changes nothing and `found` points to the earlier entry: with "a.exe" at 0 and
        // "b.exe" at 1, a second "a.exe" finds 0. That is allowed only when both paths lead to the
        // same file.
        const auto [found, added] = by_name.emplace(name, release.installers.size());
        if (added) {
            release.installers.push_back({.source = source, .name = name});
        } else if (!same_file(release.installers[found->second].source, source)) {
            return failed(err, "two installers are named `" + name + "`; they would take the same address");
        }
        entry.installer = found->second;
        release.entries.push_back(std::move(entry));
    }

    // Taken once for the whole run, so all signatures and the default publication date carry the
    // same time.
    const auto time = signing_time();
    if (!time) return failed(err, time.error().text);
    if (const auto date = options->value("pub-date")) {
        // Parsed only to reject a malformed date; the manifest gets the text as it was given.
        if (auto parsed = rfc3339::parse(*date); !parsed) return failed(err, "invalid value for `pub_date`: " + parsed.error().text);
        release.pub_date = *date;
    } else {
        release.pub_date = date_text(*time);
    }

    // The keys launchers verify with: this build's, unless others are given.
    auto given_keys = launchers_pubkeys(*options);
    if (!given_keys) return failed(err, given_keys.error().text);
    release.pubkeys = std::move(*given_keys);
    // The keys in parsed form, for the comparison with the secret key below. `release.pubkeys`
    // keeps the text form, which prove_file() takes.
    std::vector<updater::PublicKey> launchers_keys;
    for (const auto& pubkey : release.pubkeys) {
        const auto launchers_key = updater::read_public_key(pubkey);
        if (!launchers_key) return failed(err, "the public key: " + launchers_key.error().text);
        launchers_keys.push_back(*launchers_key);
    }

    std::filesystem::path folder = platform::path_from_utf8(*output);
    if (!folder.has_filename()) folder = folder.parent_path();  // "DIR/" names DIR
    // A bare root has no file name, and "." and ".." name folders that already exist, so none of
    // them can be the new folder.
    if (!folder.has_filename() || folder.filename() == "." || folder.filename() == "..") {
        return usage(err, "release", "--output `" + *output + "` does not name a new folder");
    }
    std::error_code ignored;
    // symlink_status looks at the link and not at its target, so even a link that leads nowhere
    // counts as existing.
    if (std::filesystem::exists(std::filesystem::symlink_status(folder, ignored))) {
        return failed(err, "`" + *output + "` already exists; a release is written into a new folder");
    }

    const auto key = load_secret_key(*key_path, *options, err);
    if (!key) return failed(err, key.error().text);
    // Both id and key must agree, since an equal id alone does not show that the keys are a pair.
    // One match is enough: with several public keys, the others may belong to other secret keys.
    const bool trusted = std::ranges::any_of(launchers_keys, [&](const updater::PublicKey& launchers_key) {
        return key->key_id() == launchers_key.key_id && key->public_key() == launchers_key.key;
    });
    if (!trusted) {
        std::string ids;
        for (const auto& launchers_key : launchers_keys) {
            ids += (ids.empty() ? "" : ", ") + signing::key_id_text(launchers_key.key_id);
        }
        return failed(err, "the secret key `" + *key_path + "` (key id " + signing::key_id_text(key->key_id()) +
                               (launchers_keys.size() == 1 ? ") is not the pair of the public key launchers verify with (key id "
                                                           : ") is not the pair of a public key launchers verify with (key ids ") +
                               ids + ")");
    }

    // From here on the release is written; an interruption removes what was written, then ends
    // the program as the watch goes.
    const platform::InterruptionWatch watch;
    // A bare name such as "out" has an empty parent path, which stands for the current folder.
    const auto parent = folder.parent_path().empty() ? std::filesystem::path(".") : folder.parent_path();
    // The temporary folder lies beside the output, so keep_as() renames within one parent folder.
    // `progress` is declared after `watch` and therefore destroyed first: on every return from
    // here on, an unkept folder is removed while the watch is still active.
    FolderInProgress progress(temporary_beside(parent / folder.filename()));
    std::error_code error;
    // create_directory returns false without an error when the folder is already there. That
    // counts as a failure too, so the release is only ever written into a folder made by this run.
    if (!std::filesystem::create_directory(progress.path(), error) || error) {
        return failed(err, "cannot write `" + *output + "`: " + (error ? error.message() : std::string("exists")));
    }
    auto written = write_and_prove(release, *key, *time, progress.path(), watch, out);
    // Catches an interruption that came after the last check inside write_and_prove(), before the
    // folder gets its final name.
    if (written) written = not_interrupted(watch);
    // An interrupted run returns without a message, even if another error came up at the same
    // time.
    if (!written && watch.interrupted()) return kExitFailed;
    if (!written) return failed(err, written.error().text);
    // Once this succeeds, the destructor of `progress` has nothing left to remove.
    if (auto kept = progress.keep_as(folder, *output); !kept) return failed(err, kept.error().text);
    out << "ok\n";
    return kExitOk;
}

}  // namespace kestrune::release
