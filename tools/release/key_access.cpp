#include "tools/release/key_access.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/part_file.h"
#include "platform/terminal.h"
#include "platform/utf8.h"
#include "src/config.h"
#include "tools/release/file_proof.h"
#include "tools/release/temporary_name.h"
#include "updater/config.h"

#include <charconv>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <vector>

#include <sodium.h>

namespace kestrune::release {
namespace {

// A password given for unattended use: the first line of a file, or a variable's value.
Result<std::optional<std::string>> unattended_password(const Options& options) {
    if (const auto file = options.value(kPasswordFileOption)) {
        auto text = KESTRUNE_TRY(read_file(*file));
        std::string line = text.substr(0, text.find('\n'));
        sodium_memzero(text.data(), text.size());
        if (line.ends_with('\r')) line.pop_back();
        return line;
    }
    if (const auto name = options.value(kPasswordEnvOption)) {
        auto value = platform::environment_value(*name);
        if (!value) return fail("the environment variable `" + *name + "` named by --password-env is not set");
        return value;
    }
    return std::nullopt;
}

constexpr std::string_view kNoTerminal =
    "; give the password with --password-file FILE or --password-env NAME for unattended use";

Result<platform::PartFile> written_part(const std::filesystem::path& path, std::string_view text,
                                        platform::Readers readers, const std::string& shown) {
    auto part = platform::PartFile::create(temporary_beside(path), readers);
    if (!part) return fail("cannot write `" + shown + "`: " + part.error().text);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto written = part->write(bytes); !written) return fail("cannot write `" + shown + "`: " + written.error().text);
    return std::move(*part);
}

// The secret key file a new one replaces, under a second name beside it (a hard link, so that
// the file's own name never goes missing; a rename where the file system has no hard links)
// until the new pair is complete.
class OldSecretKey {
public:
    static Result<OldSecretKey> keep(const std::filesystem::path& path, const std::string& shown) {
        OldSecretKey old(path);
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return old;
        old.aside_ = temporary_beside(path);
        std::filesystem::create_hard_link(path, old.aside_, error);
        if (error) std::filesystem::rename(path, old.aside_, error);
        if (error) return fail("cannot write `" + shown + "`: " + error.message());
        return old;
    }

    // The new secret key did not take the name: the old one keeps or gets it back. What is to
    // be added to the failure's text, empty when all is as it was.
    std::string stays() {
        if (aside_.empty()) return "";
        std::error_code error;
        if (std::filesystem::equivalent(path_, aside_, error)) {
            std::filesystem::remove(aside_, error);
            aside_.clear();
            return "";
        }
        return back_in_place();
    }
    // The new secret key took the name, but the pair is not complete: the old one takes it
    // back, or without an old one the new one goes.
    std::string put_back() {
        if (!aside_.empty()) return back_in_place();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        return "";
    }
    // The new pair is complete: the old file goes.
    void drop() {
        std::error_code ignored;
        if (!aside_.empty()) std::filesystem::remove(aside_, ignored);
        aside_.clear();
    }

private:
    explicit OldSecretKey(std::filesystem::path path) : path_(std::move(path)) {}

    std::string back_in_place() {
        std::error_code error;
        std::filesystem::rename(aside_, path_, error);
        if (error) {
            return "; the secret key it was to replace is kept as `" + platform::path_to_utf8(aside_) + "` (" +
                   error.message() + ")";
        }
        aside_.clear();
        return "";
    }

    std::filesystem::path path_;
    std::filesystem::path aside_;  // empty: there is no old file
};

}  // namespace

Result<void> check_password_options(const Options& options) {
    if (options.value(kPasswordFileOption) && options.value(kPasswordEnvOption)) {
        return fail("give the password with --password-file or with --password-env, not both");
    }
    return {};
}

Result<std::string> read_password(const Options& options, const std::string& key_path) {
    if (auto given = KESTRUNE_TRY(unattended_password(options))) return std::move(*given);
    auto typed = platform::read_hidden_line("Password for " + key_path + ": ");
    if (!typed) return fail(typed.error().text + std::string(kNoTerminal));
    return typed;
}

Result<std::string> new_password(const Options& options) {
    auto password = KESTRUNE_TRY(unattended_password(options));
    if (!password) {
        auto first = platform::read_hidden_line("Password for the new secret key: ");
        if (!first) return fail(first.error().text + std::string(kNoTerminal));
        auto second = KESTRUNE_TRY(platform::read_hidden_line("The same password again: "));
        const bool same = *first == second;
        sodium_memzero(second.data(), second.size());
        if (!same) {
            sodium_memzero(first->data(), first->size());
            return fail("the two passwords differ; nothing was written");
        }
        password = std::move(*first);
    }
    if (password->empty()) {
        return fail("the password is empty; a key without a password is made only with --unencrypted");
    }
    return std::move(*password);
}

Result<signing::SecretKey> load_secret_key(const std::string& path, const Options& options, std::ostream& err) {
    auto text = KESTRUNE_TRY(read_file(path));
    if (platform::readable_by_others(platform::path_from_utf8(path))) {
        err << "warning: other users of this machine can read the secret key `" << path << "` (chmod 600 it)\n";
    }
    auto key = signing::read_secret_key(text, path, [&] { return read_password(options, path); });
    sodium_memzero(text.data(), text.size());
    return key;
}

Result<void> write_key_pair(const std::string& secret_path, const std::string& secret_text,
                            const std::string& public_path, const std::string& public_text, bool replace) {
    const auto secret_file = platform::path_from_utf8(secret_path);
    const auto public_file = platform::path_from_utf8(public_path);
    if (!replace) {
        for (const auto& [path, shown] : {std::pair{secret_file, secret_path}, std::pair{public_file, public_path}}) {
            std::error_code ignored;
            if (std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
                return fail("`" + shown + "` already exists; nothing was written (--force replaces a key pair)");
            }
        }
    }
    auto secret_part = KESTRUNE_TRY(written_part(secret_file, secret_text, platform::Readers::OwnerOnly, secret_path));
    auto public_part = KESTRUNE_TRY(written_part(public_file, public_text, platform::Readers::Anyone, public_path));
    // A secret key being replaced stays until the new pair is complete, so that a failure
    // leaves the old pair as it was.
    auto old_secret = KESTRUNE_TRY(OldSecretKey::keep(secret_file, secret_path));
    auto secret_done = replace ? secret_part.finish_as(secret_file) : secret_part.finish_as_new(secret_file);
    if (!secret_done) {
        return fail("cannot write `" + secret_path + "`: " + secret_done.error().text + old_secret.stays());
    }
    auto public_done = replace ? public_part.finish_as(public_file) : public_part.finish_as_new(public_file);
    if (!public_done) {
        // Half a pair is no pair: the old secret key comes back, or the new one goes.
        return fail("cannot write `" + public_path + "`: " + public_done.error().text + old_secret.put_back());
    }
    old_secret.drop();
    return {};
}

Result<std::int64_t> signing_time() {
    if (const auto fixed = platform::environment_value("SOURCE_DATE_EPOCH")) {
        std::int64_t seconds = 0;
        const auto [end, error] = std::from_chars(fixed->data(), fixed->data() + fixed->size(), seconds);
        if (fixed->empty() || error != std::errc{} || end != fixed->data() + fixed->size() || seconds < 0) {
            return fail("SOURCE_DATE_EPOCH `" + *fixed + "` is not a number of seconds since 1970");
        }
        return seconds;
    }
    return static_cast<std::int64_t>(std::time(nullptr));
}

Result<std::vector<std::string>> launchers_pubkeys(const Options& options) {
    std::vector<std::string> pubkeys = options.values("pubkey");
    if (!pubkeys.empty()) return pubkeys;
    auto settings = updater::read_config(nlohmann::json::parse(config::updater_section()));
    if (!settings) return fail(updater::config_failure_text(settings.error()));
    return settings->pubkeys;
}

}  // namespace kestrune::release
