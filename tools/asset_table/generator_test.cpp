/*
 * Tests the asset table from the hash up: `ph::build` and its lookup, the brotli streams, the
 * script-hash sources, the HTML script scan, then `read_dist` and `generate` together on small
 * folders. The generate tests write files through TempDir, read them back as DistFile entries and
 * search the emitted C++ text for the expected pieces. The hashes expected there come from
 * sha256_source itself, so its digests are pinned separately against fixed values.
 */
#include "tools/asset_table/generator.h"

#include "lib/perfect_hash.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace kestrune::asset_table {
namespace {

namespace ph = perfect_hash;

// Fails the running test when the stream is broken or needs more than size + 1 bytes. An output
// exactly one byte too long still decodes, and then differs from the input in the caller's
// comparison.
std::string decompress(std::string_view stream, std::size_t size) {
    std::string out(size + 1, '\0');  // one spare byte: a longer output would show
    std::size_t decoded = out.size();
    EXPECT_EQ(BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()), &decoded,
                                      reinterpret_cast<std::uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(decoded);
    return out;
}

// The member initializer picks the name, the constructor makes the folder, and the destructor
// removes it with all its contents. `write` makes parent folders first, since an ofstream does not
// create them.
struct TempDir {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("kestrune-asset-table-" + std::to_string(std::random_device{}()));
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() { std::filesystem::remove_all(path); }
    void write(const std::string& relative, std::string_view bytes) const {
        std::filesystem::create_directories((path / relative).parent_path());
        std::ofstream(path / relative, std::ios::binary) << bytes;
    }
};

TEST(PerfectHash, PlacesEveryKeyInItsOwnSlotAndFindsItAgain) {
    // The sets run from no keys at all to 5000. The two keys with a NUL are given their length of
    // 4; taken as C strings both would end at "/a" and become duplicates.
    std::vector<std::vector<std::string>> key_sets = {
        {},
        {"/index.html"},
        {"/a", "/b", "/c", "/ab", "/ba", std::string("/a\0b", 4), std::string("/a\0c", 4)},
    };
    std::vector<std::string> many;
    for (int i = 0; i < 5000; ++i) many.push_back("/assets/chunk-" + std::to_string(i) + ".js");
    key_sets.push_back(many);

    for (const auto& owned : key_sets) {
        std::vector<std::string_view> keys(owned.begin(), owned.end());
        auto layout = ph::build(keys);
        ASSERT_TRUE(layout) << keys.size();
        ASSERT_EQ(layout->displacements.size(), keys.size());
        // As many distinct slots as keys, with each slot below the number of keys, means that n
        // keys fill exactly the slots 0 to n - 1.
        std::set<std::size_t> slots(layout->slot_of_key.begin(), layout->slot_of_key.end());
        EXPECT_EQ(slots.size(), keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // The lookup from scratch: hash with the seed, take the bucket's displacement, and get
            // from both the slot that build gave the key.
            const std::uint64_t h = ph::hash(keys[i], layout->seed);
            const std::uint32_t d = layout->displacements[ph::bucket_of(h, keys.size())];
            ASSERT_EQ(ph::slot_of(h, d, keys.size()), layout->slot_of_key[i]) << keys[i];
            ASSERT_LT(layout->slot_of_key[i], keys.size());
        }
    }
}

TEST(PerfectHash, DuplicateKeysCannotBePlaced) {
    // Equal keys hash alike under any seed, so no displacement can part them and build has to give
    // up.
    const std::vector<std::string_view> keys = {"/same", "/same"};
    EXPECT_FALSE(ph::build(keys));
}

TEST(Compress, RoundTripsWithA22BitWindow) {
    std::mt19937 random(1);
    std::string noise(100 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::string text;
    while (text.size() < 300 * 1024) text += "function route(path) { return path.split('/'); }\n";
    // Empty input, a single byte, noise that hardly compresses and text that repeats: the header
    // must declare the same window whatever the size.
    for (const std::string& input : {std::string(), std::string("a"), noise, text}) {
        auto compressed = compress(input);
        ASSERT_TRUE(compressed);
        const std::string& stream = *compressed;
        ASSERT_FALSE(stream.empty());
        // RFC 7932 header: a set first bit, then 5 in the next three, declares 2^22 - 16 bytes.
        EXPECT_EQ(static_cast<unsigned char>(stream[0]) & 0x0F, 0x0B) << input.size();
        EXPECT_EQ(decompress(stream, input.size()), input);
    }
    EXPECT_LT(compress(text)->size(), text.size() / 20);
}

TEST(Sha256Source, MatchesKnownDigests) {
    EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(ScriptElements, FindsExternalAndInlineScriptsOutsideComments) {
    const auto scripts = script_elements(
        "<head><script type=\"module\" crossorigin src=\"/assets/index.js\"></script>\n"
        "<!-- <script>commented()</script> -->\n"
        "<SCRIPT>if (a < b) go('</p>');</SCRIPT>\n"
        "<scripty>not a script</scripty><script src=other.js defer></script>\n"
        "<script>unterminated");
    // Four, because the commented element and `<scripty>` do not count, while the upper-case tag
    // and the unterminated last one do.
    ASSERT_EQ(scripts.size(), 4U);
    EXPECT_EQ(scripts[0].attributes.at("src"), "/assets/index.js");
    EXPECT_EQ(scripts[0].attributes.at("type"), "module");
    EXPECT_TRUE(scripts[0].attributes.contains("crossorigin"));
    EXPECT_EQ(scripts[0].text, "");
    EXPECT_EQ(scripts[1].text, "if (a < b) go('</p>');");
    EXPECT_EQ(scripts[2].attributes.at("src"), "other.js");
    EXPECT_EQ(scripts[3].text, "unterminated");
}

TEST(Generate, EmitsTheTableWithScriptSourcesDeterministically) {
    TempDir dist;
    dist.write("index.html", "<script type=\"module\" src=\"/assets/app.js\"></script><script>boot()</script>");
    // From /docs/, the relative src resolves to /assets/app.js, the script that index.html loads
    // too.
    dist.write("docs/page.html", "<script src=\"../assets/app.js\"></script><p>no inline script</p>");
    dist.write("assets/app.js", "export const x = 1;");
    dist.write("favicon.svg", "<svg/>");

    auto files = read_dist(dist.path);
    ASSERT_TRUE(files) << files.error().text;
    std::vector<std::string> keys;
    for (const DistFile& file : *files) keys.push_back(file.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"/assets/app.js", "/docs/page.html", "/favicon.svg", "/index.html"}));

    auto source = generate(*files);
    ASSERT_TRUE(source) << source.error().text;
    const std::string global = sha256_source("export const x = 1;");
    const std::string inline_source = sha256_source("boot()");
    // One global source although two documents load the script; the inline one is the index's own.
    EXPECT_EQ(source->find(global), source->rfind(global));
    // Also shows that the source is there at all: the comparison above holds too when both
    // searches find nothing.
    EXPECT_NE(source->find("kGlobalSources[] = {\n    {SourceKind::Script, std::string_view{\"" + global),
              std::string::npos);
    EXPECT_NE(source->find("{SourceKind::Script, std::string_view{\"" + inline_source), std::string::npos);
    // A document with no inline script gets an empty span; 15 is the length of its key.
    EXPECT_NE(source->find("{std::string_view{\"/docs/page.html\", 15}, std::span<const ScriptHashSource>{}}"),
              std::string::npos);
    EXPECT_EQ(generate(*files), source);
}

TEST(Generate, RefusesFoldersItCannotServe) {
    TempDir dist;
    dist.write("page.html", "<p></p>");
    auto files = read_dist(dist.path);
    ASSERT_TRUE(files);
    EXPECT_EQ(generate(*files).error().text, "the folder has no index.html");

    dist.write("index.html", "<script type=\"module\" src=\"/assets/gone.js\"></script>");
    files = read_dist(dist.path);
    ASSERT_TRUE(files);
    EXPECT_EQ(generate(*files).error().text, "/index.html loads a script that is not in the folder: /assets/gone.js");

    EXPECT_FALSE(read_dist(dist.path / "missing"));
}

}  // namespace
}  // namespace kestrune::asset_table
