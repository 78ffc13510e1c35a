/*
 * Checks path decoding and the answers of the local origin against two kinds of table: the
 * embedded one, for paths of the real interface, and small ones compressed and laid out in memory,
 * for cases picked by hand. Expected policies are written out in full, so a source in the wrong
 * directive or order shows up. The last tests cover a missing index, a damaged stream, and odd and
 * pseudo-random paths that must still yield an entry of the table.
 */
#include "src/assets/serve.h"

#include "lib/perfect_hash.h"
#include "src/config.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

namespace kestrune::assets {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A table of our own, built the way the generator builds the embedded one.
class MemoryTable {
public:
    // Compresses each file, then lets the perfect hash choose the slots. The list of files is gone
    // once construction ends, so keys and packed bytes are first stored in members, and the views
    // in the slots point at those.
    MemoryTable(std::vector<std::pair<std::string, std::string>> files, std::vector<ScriptHashSource> global,
                std::vector<DocumentSources> documents)
        : global_(std::move(global)), documents_(std::move(documents)) {
        std::vector<std::string_view> keys;
        for (auto& [key, bytes] : files) {
            keys_.push_back(key);
            std::string packed(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
            // Works in both directions: the buffer's capacity going in, the stream's length coming
            // back, to which the buffer is then cut.
            std::size_t size = packed.size();
            BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                  reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                  reinterpret_cast<std::uint8_t*>(packed.data()));
            packed.resize(size);
            packed_.push_back(std::move(packed));
            sizes_.push_back(bytes.size());
        }
        for (const std::string& key : keys_) keys.push_back(key);
        auto layout = perfect_hash::build(keys);
        layout_ = *layout;
        slots_.resize(keys_.size());
        // The layout names the slot where the lookup will search for key i, so the entry has to
        // sit exactly there.
        for (std::size_t i = 0; i < keys_.size(); ++i) slots_[layout_.slot_of_key[i]] = {keys_[i], packed_[i], sizes_[i]};
    }

    // The result only views this object's members, so the MemoryTable must outlive it.
    AssetTable table() const { return AssetTable(layout_.seed, layout_.displacements, slots_, global_, documents_); }

private:
    std::deque<std::string> keys_;
    std::deque<std::string> packed_;
    std::vector<std::size_t> sizes_;
    perfect_hash::Layout layout_;
    std::vector<StoredAsset> slots_;
    std::vector<ScriptHashSource> global_;
    std::vector<DocumentSources> documents_;
};

std::string key_ending_with(const AssetTable& table, std::string_view suffix) {
    for (const StoredAsset& asset : table.entries()) {
        if (asset.key.ends_with(suffix)) return std::string(asset.key);
    }
    // Marks the test as failed but lets it run on, with an empty key.
    ADD_FAILURE() << "no key ending with " << suffix;
    return {};
}

TEST(PercentDecode, DecodesEscapesAndReplacesInvalidUtf8) {
    // ED allows at most 9F as its next byte, so in ED A0 80 the A0 breaks the sequence, and A0 and
    // 80 then each fail as a lead byte: three replacements. C0 can start nothing, so C0 AF gives
    // two. The NUL case needs an explicit length, or the expected string would be empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/favicon%2Esvg", "/favicon.svg"},
        {"%2e%2E", ".."},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"%%41", "%A"},
        {"%00", std::string("\0", 1)},
        {"%C3%A9", "\xC3\xA9"},
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"%FF", std::string(kReplacement)},
        {"%C3", std::string(kReplacement)},                     // truncated sequence at the end
        {"%E2%82A", std::string(kReplacement) + "A"},           // one replacement per broken sequence
        {"%ED%A0%80", std::string(kReplacement) + std::string(kReplacement) + std::string(kReplacement)},
        {"%C0%AF", std::string(kReplacement) + std::string(kReplacement)},  // overlong "/"
        {"\xFF/x", std::string(kReplacement) + "/x"},                      // raw bytes too
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(percent_decode(input), expected) << input;
}

TEST(Serve, EmbeddedInterfacePaths) {
    const AssetTable& table = embedded_asset_table();
    const std::string script = key_ending_with(table, ".js");
    const std::string stylesheet = key_ending_with(table, ".css");
    struct Case {
        std::string path;
        std::string name;
        std::string type;
    };
    // "/library" matches no key and falls through to the index, "/index" is found by adding
    // ".html", and "/favicon.svg/" is found once its slash is dropped.
    const std::vector<Case> cases = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {"/library", "/index.html", "text/html"},
        {"/assets/", "/index.html", "text/html"},
        {"/updates/first-look", "/index.html", "text/html"},
        {"/favicon%2Esvg", "/favicon.svg", "image/svg+xml"},
        {"/favicon.svg/", "/favicon.svg", "image/svg+xml"},
        {"/ridge.svg", "/ridge.svg", "image/svg+xml"},
        {script, script, "text/javascript"},
        {stylesheet, stylesheet, "text/css"},
        {key_ending_with(table, "-normal-cpxAROuN.woff2"), key_ending_with(table, "-normal-cpxAROuN.woff2"), "font/woff2"},
        {key_ending_with(table, "-normal-BOb3E3N0.woff"), key_ending_with(table, "-normal-BOb3E3N0.woff"), "font/woff"},
    };
    for (const Case& c : cases) {
        auto served = serve(table, config::content_security_policy(), c.path);
        ASSERT_TRUE(served) << c.path;
        EXPECT_EQ(served->name, c.name) << c.path;
        EXPECT_EQ(served->content_type, c.type) << c.path;
        // An absent entry compares unequal to any string, so this also proves that the expected
        // key exists.
        EXPECT_EQ(served->bytes, table.get(c.name)) << c.path;
        EXPECT_EQ(served->content_security_policy.has_value(), c.name.ends_with(".html")) << c.path;
    }
}

TEST(Serve, IndexDocumentCarriesThePolicyWithTheScriptSource) {
    const AssetTable& table = embedded_asset_table();
    ASSERT_EQ(table.global_sources().size(), 1U);
    const std::string source(table.global_sources()[0].text);
    const std::string expected =
        "default-src 'self'; script-src 'self' " + source +
        "; style-src 'self'; img-src 'self' data:; font-src 'self'; "
        "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
    for (std::string_view path : {"/", "/index.html"}) {
        auto served = serve(table, config::content_security_policy(), path);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->content_security_policy, expected) << path;
    }
}

TEST(Serve, SmallTableFallbacksSignaturesAndDocumentSources) {
    const std::vector<ScriptHashSource> global = {{SourceKind::Script, "'sha256-global='"}};
    // Two kinds on one document show whether each source reaches its own directive. The table
    // keeps only a span over this vector, which has to outlive it.
    const std::vector<ScriptHashSource> about = {{SourceKind::Script, "'sha256-inline='"},
                                                 {SourceKind::Style, "'sha256-style='"}};
    // "/odd.svg" carries a font signature but must stay an image, "/fonts/face" has no extension
    // and is known by its bytes alone, and "/empty.txt" unpacks to zero bytes. "/data.bin" passes
    // a length because a plain literal would end at its leading NUL.
    MemoryTable memory({{"/index.html", "<p>index</p>"},
                        {"/about.html", "<p>about</p>"},
                        {"/docs/index.html", "<p>docs</p>"},
                        {"/fonts/face", "wOF2\x00\x01rest"},
                        {"/fonts/old.bin", "wOFFrest"},
                        {"/odd.svg", "wOF2 but an image"},
                        {"/data.bin", std::string("\x00\x01", 2)},
                        {"/empty.txt", ""}},
                       global, {{"/about.html", about}});
    const AssetTable table = memory.table();
    struct Case {
        std::string path;
        std::string name;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"/about", "/about.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        {"/fonts/face", "/fonts/face", "font/woff2"},
        {"/fonts/old.bin", "/fonts/old.bin", "font/woff"},
        {"/odd.svg", "/odd.svg", "image/svg+xml"},
        {"/data.bin", "/data.bin", "application/octet-stream"},
        {"/empty.txt", "/empty.txt", "application/octet-stream"},
        {"about", "/about.html", "text/html"},  // no leading "/": nothing to drop
    };
    for (const Case& c : cases) {
        auto served = serve(table, "script-src 'self'; style-src 'self'", c.path);
        ASSERT_TRUE(served) << c.path;
        EXPECT_EQ(served->name, c.name) << c.path;
        EXPECT_EQ(served->content_type, c.type) << c.path;
    }

    // The document's own sources follow the global ones, each in its own directive.
    auto served = serve(table, "default-src 'self'; script-src 'self'; style-src 'self'", "/about");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->content_security_policy,
              "default-src 'self'; script-src 'self' 'sha256-global=' 'sha256-inline='; style-src 'self' 'sha256-style='");
    // This page has no entry among the documents, so only the global source is added.
    served = serve(table, "default-src 'self'; script-src 'self'; style-src 'self'", "/docs");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->content_security_policy, "default-src 'self'; script-src 'self' 'sha256-global='; style-src 'self'");
}

TEST(Serve, FailsOnlyWhenEvenTheIndexDocumentIsMissing) {
    MemoryTable memory({{"/a.css", "a"}}, {}, {});
    // The path decodes to "/nothing/here", whose variants and the index are all absent. The error
    // quotes the path as it came, with %2F undecoded.
    auto served = serve(memory.table(), "", "/nothing%2Fhere");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().text, "asset not found: /nothing%2Fhere");

    // With no slots at all, the lookup returns before it hashes anything.
    MemoryTable empty({}, {}, {});
    EXPECT_FALSE(serve(empty.table(), "", "/"));
}

TEST(Serve, DamagedStreamIsAnErrorNotAnAnswer) {
    // The entry claims 16 bytes that its stream does not yield. With a single slot the lookup can
    // only land here, so finding the key succeeds and decompression is what fails.
    const StoredAsset slots[] = {{"/index.html", std::string_view("\x1b\x0f\x00\xf8", 4), 16}};
    const std::uint32_t displacements[] = {0};
    const AssetTable table(0, displacements, slots, {}, {});
    ASSERT_TRUE(table.find("/index.html"));
    EXPECT_FALSE(serve(table, "", "/"));
    EXPECT_EQ(table.get("/index.html"), std::nullopt);
}

// Whatever the path, the answer is an entry of the table with that entry's bytes.
TEST(Serve, HostilePathsAnswerWithAnEntryOfTheTable) {
    const AssetTable& table = embedded_asset_table();
    // Nothing resolves "..": a path like "/assets/../favicon.svg" is compared with the keys as
    // plain text. The 100 KiB entries try a very long name, a run of bare percent signs and a run
    // of slashes.
    std::vector<std::string> paths = {
        "%", "%%", "%2", "%zz", "%00", "/%00", "/index.html%00", "%ff%fe", "\xff\xfe", "/..", "/../index.html",
        "/assets/../favicon.svg", "..%2F..%2Fetc%2Fpasswd", "//", "///", "/\\", "/index.html/", "/%2F",
        "/favicon.svg%", "/favicon%2", "%C0%AE%C0%AE/", std::string(100 * 1024, 'a'),
        "/" + std::string(100 * 1024, '%'), std::string(100 * 1024, '/'),
    };
    // The fixed seed repeats the same paths on each run.
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        std::string path(random() % 40, '\0');
        // About one byte in four comes from characters that form escapes and dot segments, such as
        // %2E; the others can have any value.
        for (char& c : path) c = static_cast<char>(random() % 4 == 0 ? "%/.2Ee"[random() % 6] : random() % 256);
        paths.push_back(std::move(path));
    }
    for (const std::string& path : paths) {
        auto served = serve(table, config::content_security_policy(), path);
        // Prints at most 64 bytes, since some of the paths are 100 KiB long.
        ASSERT_TRUE(served) << path.substr(0, 64);
        ASSERT_NE(table.find(served->name), nullptr);
        ASSERT_EQ(served->bytes, table.get(served->name));
    }
}

}  // namespace
}  // namespace kestrune::assets
