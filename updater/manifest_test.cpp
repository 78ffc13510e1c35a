/*
 * Checks how the release manifest is read, refused and searched for a platform entry, and how raw
 * bodies become JSON. Cases sit in tables of input and expected outcome; a loop parses each text,
 * passes it to read_manifest and compares the parsed fields or the exact error text. The platform
 * cases go one step further and hand the manifest to pick_platform. SCOPED_TRACE names the running
 * case, since one assertion line serves a whole table.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>

namespace kestrune::updater {
namespace {

using nlohmann::json;

// json::parse throws on malformed text, so a typo in a case shows up as an exception and not as a
// refusal by read_manifest.
Result<ReleaseManifest> read(const char* text) {
    return read_manifest(json::parse(text));
}

// A complete platform entry for splicing into a longer text. The texts around it stop right after
// the platform's key and add "}}" behind it, which closes the platforms map and then the manifest.
constexpr const char* kEntry = R"({"url": "https://dl.example.com/k.exe", "signature": "c2ln"})";

// Leading "v"s are dropped from the version, so "vv1.2.3+b.1" reads as "1.2.3+b.1" with its build
// metadata kept, and "name" serves as another key for "version". An empty platforms map needs no
// top-level url, whereas a null one goes with the single form. "Version" and "URL" are unknown
// keys, so their wrong types do no harm.
TEST(Manifest, ReadsBothFormsAndVersionSpellings) {
    const struct {
        std::string text;
        const char* version;
    } cases[] = {
        {R"({"version": "1.2.3", "url": "https://h/k.exe", "signature": "s"})", "1.2.3"},
        {R"({"version": "v1.2.3", "url": "https://h/k.exe", "signature": "s"})", "1.2.3"},
        {R"({"version": "vv1.2.3+b.1", "url": "https://h/k.exe", "signature": "s"})", "1.2.3+b.1"},
        {R"({"name": "0.2.0-rc.1", "url": "https://h/k.exe", "signature": "s", "platforms": null})", "0.2.0-rc.1"},
        {R"({"version": "0.2.0", "platforms": {}, "Version": 5, "URL": 5})", "0.2.0"},
        {std::string(R"({"version": "0.2.0", "notes": null, "pub_date": null, "platforms": {"linux-x86_64": )") + kEntry + "}}",
         "0.2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto manifest = read(c.text.c_str());
        // ASSERT leaves the test on failure, so the manifest is dereferenced below only when it
        // holds a value.
        ASSERT_TRUE(manifest) << manifest.error().text;
        EXPECT_EQ(manifest->version.text(), c.version);
        // Covers both absent members and the explicit nulls of the last case: each must end as an
        // empty optional.
        EXPECT_FALSE(manifest->notes);
        EXPECT_FALSE(manifest->pub_date);
    }

    // The date here has a space where RFC 3339 text usually has a "T"; the reader must take it all
    // the same.
    const auto full = read(R"({"version": "1.0.0", "notes": "Fixes", "pub_date": "2024-05-01 12:00:00Z",
                               "url": "https://h/k.exe", "signature": "s"})");
    ASSERT_TRUE(full) << full.error().text;
    EXPECT_EQ(full->notes, "Fixes");
    EXPECT_EQ(full->pub_date, (rfc3339::DateTime{2024, 5, 1, 12, 0, 0, 0, 0}));
    // std::get throws when the variant holds the other form, so this line also checks that a
    // top-level url and signature give the single form.
    const auto& single = std::get<ReleaseManifestPlatform>(full->source);
    EXPECT_EQ(single.url.text(), "https://h/k.exe");
    EXPECT_EQ(single.signature, "s");
}

// nlohmann::json keeps object members sorted by key, so with several faults the one met first in
// that order is reported, wherever it stands in the text. Members are checked before missing ones
// are noticed. The messages are compared whole, so any change of wording in the reader has to be
// made here too.
TEST(Manifest, RefusesWithTheFirstFaultInMemberOrder) {
    const std::pair<std::string, const char*> cases[] = {
        {R"([1])", "invalid type: sequence, expected struct InnerRemoteRelease"},
        {R"("abc")", "invalid type: string \"abc\", expected struct InnerRemoteRelease"},
        {R"(5)", "invalid type: integer `5`, expected struct InnerRemoteRelease"},
        {R"(null)", "invalid type: null, expected struct InnerRemoteRelease"},
        {R"({"name": "1.0.0", "version": "1.0.0"})", "duplicate field `version`"},
        {R"({"version": true})", "invalid type: boolean `true`, expected a string"},
        {R"({"version": "1.2"})", "unexpected end of input while parsing minor version number"},
        {R"({"version": "01.2.3"})", "invalid leading zero in major version number"},
        {R"({"version": ""})", "empty string, expected a semver version"},
        {R"({"version": "v"})", "empty string, expected a semver version"},
        {R"({"version": "V1.2.3"})", "unexpected character 'V' while parsing major version number"},
        {R"({"Version": "1.2.3", "url": "https://h/", "signature": "s"})", "missing field `version`"},
        {R"({"version": "1.0.0", "notes": 1.5})", "invalid type: floating point `1.5`, expected a string"},
        {R"({"version": "1.0.0", "signature": {}})", "invalid type: map, expected a string"},
        {R"({"version": "1.0.0", "url": "k.exe", "signature": "s"})", "relative URL without a base"},
        {R"({"version": "1.0.0", "url": 7})", "invalid type: integer `7`, expected a string"},
        {R"({"version": "1.0.0", "platforms": []})", "invalid type: sequence, expected a map"},
        {R"({"version": "1.0.0", "pub_date": "2024-05-01", "url": "https://h/", "signature": "s"})",
         "invalid value for `pub_date`: a character literal was not valid"},
        {R"({"version": "1.0.0", "pub_date": "2024-05-32T00:00:00Z", "url": "https://h/", "signature": "s"})",
         "invalid value for `pub_date`: the 'day' component could not be parsed"},
        {R"({"version": "1.0.0", "signature": "s"})", "the `url` field was not set on the updater response"},
        {R"({"version": "1.0.0", "url": "https://h/", "signature": null})",
         "the `signature` field was not set on the updater response"},
        // The map form still validates every entry and a top-level url it never uses.
        {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://h/"}}})", "missing field `signature`"},
        {R"({"version": "1.0.0", "platforms": {"a": {"signature": "s"}}})", "missing field `url`"},
        {R"({"version": "1.0.0", "platforms": {"a": {"url": "https://h/", "signature": null}}})",
         "invalid type: null, expected a string"},
        {R"({"version": "1.0.0", "platforms": {"a": "https://h/"}})",
         "invalid type: string \"https://h/\", expected struct ReleaseManifestPlatform"},
        {std::string(R"({"version": "1.0.0", "url": "not a url", "platforms": {"windows-x86_64": )") + kEntry + "}}",
         "relative URL without a base"},
        // "platforms" sorts before "version": its fault wins.
        {R"({"version": "x", "platforms": {"a": 1}})", "invalid type: integer `1`, expected struct ReleaseManifestPlatform"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const auto manifest = read(text.c_str());
        // The error may be read only from a failed result, hence ASSERT and not EXPECT.
        ASSERT_FALSE(manifest);
        EXPECT_EQ(manifest.error().text, message);
    }
}

// An override key is the sole candidate and must match exactly, case included. Without one,
// "windows-x86_64-nsis" is tried before "windows-x86_64"; with no installer known, only the latter
// is. A manifest in the single form has no keys to match, so even the override "anything" yields
// its one entry.
TEST(Manifest, PicksThePlatformEntry) {
    // The key goes into both the url and the signature, so either one tells which entry was
    // picked.
    const auto entry = [](const char* name) {
        return json{{"url", std::string("https://h/") + name}, {"signature", name}};
    };
    const auto manifest_with = [&](std::initializer_list<const char*> keys) {
        // Starts as an object because a default json is null, which would not stand for an empty
        // map when no keys are given.
        json platforms = json::object();
        for (const char* key : keys) platforms[key] = entry(key);
        return read_manifest(json{{"version", "1.0.0"}, {"platforms", platforms}}).value();
    };
    const std::string_view nsis = "nsis";
    const struct {
        ReleaseManifest manifest;
        std::optional<std::string> override_key;
        std::optional<std::string_view> installer;
        // Holds the picked key when a pick is expected and the whole error text otherwise.
        const char* picked_or_error;
    } cases[] = {
        {manifest_with({"windows-x86_64"}), {}, nsis, "windows-x86_64"},
        {manifest_with({"windows-x86_64", "windows-x86_64-nsis"}), {}, nsis, "windows-x86_64-nsis"},
        {manifest_with({"windows-x86_64-msi"}), {}, std::nullopt,
         "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response `platforms` object"},
        {manifest_with({}), {}, nsis,
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
         "`platforms` object"},
        {manifest_with({"custom-key", "windows-x86_64"}), "custom-key", nsis, "custom-key"},
        {manifest_with({"custom-key"}), "Custom-Key", nsis,
         "the platform `Custom-Key` was not found in the response `platforms` object"},
        {read(R"({"version": "1.0.0", "url": "https://h/single", "signature": "single"})").value(), "anything", nsis,
         "single"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picked_or_error);
        const auto picked = pick_platform(c.manifest, c.override_key, "windows", "x86_64", c.installer);
        // The result chooses the branch, yet a wrong outcome still fails: an unexpected error is
        // compared with a key, and an unexpected pick with an error text.
        if (picked) {
            EXPECT_EQ(picked->signature, c.picked_or_error);
            EXPECT_EQ(picked->url.text(), std::string("https://h/") + c.picked_or_error);
        } else {
            EXPECT_EQ(picked.error().text, c.picked_or_error);
        }
    }
}

TEST(Manifest, ParsesBodiesUpToTheNestingLimit) {
    // Depth 2 gives "[[]]".
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The two lines pin the limit from both sides: kMaxJsonDepth itself is allowed, one level more
    // is not.
    EXPECT_TRUE(parse_json_body(nested(kMaxJsonDepth)));
    EXPECT_FALSE(parse_json_body(nested(kMaxJsonDepth + 1)));
    // Brackets inside strings, escaped quotes included, do not count.
    EXPECT_TRUE(parse_json_body("[\"\\\"" + std::string(500, '[') + "\"]"));
    // Truncated and empty bodies must come back as a failed result, not as an exception.
    EXPECT_FALSE(parse_json_body("{\"version\": "));
    EXPECT_FALSE(parse_json_body(""));
}

// Pins the library behaviour that the fault order and the raw record rest on: a plain json object
// sorts its keys by byte, so "Z" (0x5A) comes before "_" (0x5F) and both before the lower-case
// letters.
TEST(Manifest, RawJsonKeepsMembersInByteOrderAndTheLastDuplicate) {
    const auto document = json::parse(R"({"version": "1.0.0", "notes": "first", "platforms": {}, "notes": "last",
                                          "Zeta": 1, "_x": 2})");
    EXPECT_EQ(document.dump(),
              R"({"Zeta":1,"_x":2,"notes":"last","platforms":{},"version":"1.0.0"})");
    // The reader sees the document after duplicates are merged, so the later "notes" is the one it
    // reports.
    EXPECT_EQ(read_manifest(document).value().notes, "last");
}

}  // namespace
}  // namespace kestrune::updater
