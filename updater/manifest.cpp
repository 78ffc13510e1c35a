/*
 * Turns an update endpoint's response body into a validated manifest and chooses one download
 * entry from it. The body first becomes a generic JSON value, then a ReleaseManifest holding
 * either a platform map or one entry for all platforms, and pick_platform looks the wanted entry
 * up in that. Failures come back as Result values with a message, and members with unknown names
 * are passed over. Nothing is kept between calls, so each step depends only on its arguments.
 */
#include "updater/manifest.h"

#include "updater/config.h"
#include "lib/json_description.h"

#include <algorithm>

namespace kestrune::updater {
namespace {

Result<semver::Version> read_version(const nlohmann::json& value) {
    if (!value.is_string()) return invalid_json_type(value, "a string");
    // The view looks into the string held by `value`, so trimming moves the view and copies
    // nothing. Every leading "v" goes, so "vv1.2.3" is also parsed as "1.2.3", while "V1.2.3"
    // reaches the parser unchanged.
    std::string_view text = value.get_ref<const std::string&>();
    // Release tooling often writes "v1.2.3"; only lower-case "v" is forgiven.
    while (text.starts_with('v')) text.remove_prefix(1);
    return semver::parse(text);
}

// Null ends up the same as an absent member. An empty string stays a present value, and any other
// JSON type is an error.
Result<std::optional<std::string>> read_optional_text(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) return invalid_json_type(value, "a string");
    return value.get<std::string>();
}

Result<ReleaseManifestPlatform> read_platform(const nlohmann::json& value) {
    if (!value.is_object()) return invalid_json_type(value, "struct ReleaseManifestPlatform");
    // Both fields start empty so that the checks after the loop can tell a missing member from one
    // that was read. Unlike the top-level members, null is refused here as a wrong type.
    std::optional<url::Url> url;
    std::optional<std::string> signature;
    for (const auto& [name, member] : value.items()) {
        if (name == "signature") {
            if (!member.is_string()) return invalid_json_type(member, "a string");
            signature = member.get<std::string>();
        } else if (name == "url") {
            if (!member.is_string()) return invalid_json_type(member, "a string");
            auto parsed = KESTRUNE_TRY(url::parse(member.get_ref<const std::string&>()));
            url = std::move(parsed);
        }
    }
    // An empty object is reported for `url`, because that check comes first.
    if (!url) return fail("missing field `url`");
    if (!signature) return fail("missing field `signature`");
    return ReleaseManifestPlatform{std::move(*url), std::move(*signature)};
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string text = "[";
    for (const auto& item : items) {
        // A size above 1 means something already follows the opening bracket, so the separator is
        // due. Two items a and b give ["a", "b"], and an empty list gives [].
        if (text.size() > 1) text += ", ";
        text += "\"" + item + "\"";
    }
    return text + "]";
}

// Deepest nesting of arrays and objects, counting only brackets outside strings.
int nesting_depth(std::string_view text) {
    // For {"a":[1,"]"]} the brace makes depth 1 and the bracket 2, the quoted bracket is skipped,
    // and the result is 2.
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is consumed here, so an escaped quote does not end
            // the string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            // Stray closers can take the count below zero. Such text is not JSON, so the parser
            // refuses it afterwards.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

Result<nlohmann::json> parse_json_body(std::string_view body) {
    // A depth of exactly 128 passes and 129 is refused.
    if (nesting_depth(body) > kMaxJsonDepth) {
        return fail("error decoding response body: it nests deeper than the limit of " + std::to_string(kMaxJsonDepth) +
                    " levels");
    }
    // The `false` turns exceptions off, so bad input comes back as a discarded value, which the
    // next line must test for.
    auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded()) return fail("error decoding response body");
    return document;
}

Result<ReleaseManifest> read_manifest(const nlohmann::json& document) {
    if (!document.is_object()) return invalid_json_type(document, "struct InnerRemoteRelease");

    // Members are gathered first and judged after the loop, since whether `url` and `signature`
    // are required depends on whether `platforms` was present.
    std::optional<semver::Version> version;
    std::optional<std::string> notes, pub_date, signature;
    std::optional<url::Url> url;
    std::optional<PlatformMap> platforms;

    // nlohmann's default object is a std::map: items() runs in byte order.
    for (const auto& [name, value] : document.items()) {
        if (name == "version" || name == "name") {
            // The object holds each name once, so this is reached only when `name` and `version`
            // both appear. `name` sorts first and is read, then `version` is refused.
            if (version) return fail("duplicate field `version`");
            auto parsed = KESTRUNE_TRY(read_version(value));
            version = std::move(parsed);
        } else if (name == "notes" || name == "pub_date" || name == "signature") {
            // `pub_date` stays plain text for now and is parsed after the loop, so a missing
            // version is reported before a malformed date.
            auto text = KESTRUNE_TRY(read_optional_text(value));
            (name == "notes" ? notes : name == "pub_date" ? pub_date : signature) = std::move(text);
        } else if (name == "url") {
            if (value.is_null()) continue;
            if (!value.is_string()) return invalid_json_type(value, "a string");
            auto parsed = KESTRUNE_TRY(url::parse(value.get_ref<const std::string&>()));
            url = std::move(parsed);
        } else if (name == "platforms") {
            // A null map leaves `platforms` unset, and the manifest then needs the top-level `url`
            // and `signature`.
            if (value.is_null()) continue;
            if (!value.is_object()) return invalid_json_type(value, "a map");
            PlatformMap map;
            // Every entry is validated, not just the one this machine would use, so one malformed
            // platform refuses the whole manifest.
            for (const auto& [key, entry] : value.items()) {
                auto platform = KESTRUNE_TRY(read_platform(entry));
                map.emplace(key, std::move(platform));
            }
            platforms = std::move(map);
        }
    }

    if (!version) return fail("missing field `version`");
    // The empty map is a placeholder that one of the two forms below replaces before a successful
    // return.
    ReleaseManifest manifest{std::move(*version), std::move(notes), std::nullopt, PlatformMap{}};
    if (pub_date) {
        auto parsed = rfc3339::parse(*pub_date);
        if (!parsed) return fail("invalid value for `pub_date`: " + parsed.error().text);
        manifest.pub_date = *parsed;
    }
    // The map wins over a top-level `url` and `signature` when both forms are present. An empty
    // object also counts as present, so that manifest reads successfully and fails later in
    // pick_platform.
    if (platforms) {
        manifest.source = std::move(*platforms);
        return manifest;
    }
    if (!url) return fail("the `url` field was not set on the updater response");
    if (!signature) return fail("the `signature` field was not set on the updater response");
    manifest.source = ReleaseManifestPlatform{std::move(*url), std::move(*signature)};
    return manifest;
}

std::vector<std::string> fallback_platforms(std::string_view os, std::string_view arch,
                                            std::optional<std::string_view> installer) {
    std::vector<std::string> candidates;
    const std::string base = std::string(os) + "-" + std::string(arch);
    // The most specific key goes first because pick_platform takes the first match. For windows,
    // x86_64 and nsis the list is "windows-x86_64-nsis", then "windows-x86_64".
    if (installer) candidates.push_back(base + "-" + std::string(*installer));
    candidates.push_back(base);
    return candidates;
}

Result<ReleaseManifestPlatform> pick_platform(const ReleaseManifest& manifest,
                                              const std::optional<std::string>& override_key,
                                              std::string_view os, std::string_view arch,
                                              std::optional<std::string_view> installer) {
    // A single entry is returned before the override is looked at, so an override key has no
    // effect on that form. The result is a copy and does not depend on the manifest's lifetime.
    if (const auto* single = std::get_if<ReleaseManifestPlatform>(&manifest.source)) return *single;
    const auto& map = std::get<PlatformMap>(manifest.source);
    // An override is final: when its key is absent the call fails and does not try the fallback
    // keys.
    if (override_key) {
        const auto found = map.find(*override_key);
        if (found == map.end()) {
            return fail("the platform `" + *override_key + "` was not found in the response `platforms` object");
        }
        return found->second;
    }
    const std::vector<std::string> candidates = fallback_platforms(os, arch, installer);
    for (const auto& key : candidates) {
        if (const auto found = map.find(key); found != map.end()) return found->second;
    }
    return fail("None of the fallback platforms `" + quoted_list(candidates) +
                "` were found in the response `platforms` object");
}

}  // namespace kestrune::updater
