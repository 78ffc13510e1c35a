#include "src/assets/asset_table.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>
#include <string>

namespace kestrune::assets {
namespace {

// RFC 7932 window bits from the stream header (the first bits of the first byte).
int window_bits(std::string_view stream) {
    const unsigned first = static_cast<unsigned char>(stream.at(0));
    if ((first & 1) == 0) return 16;
    const unsigned n = (first >> 1) & 7;
    if (n != 0) return 17 + static_cast<int>(n);
    const unsigned m = (first >> 4) & 7;
    return m == 0 ? 17 : 8 + static_cast<int>(m);
}

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

TEST(EmbeddedAssetTable, EveryEntryIsFoundAndDecompressesToItsSize) {
    const AssetTable& table = embedded_asset_table();
    ASSERT_NE(table.find("/index.html"), nullptr);
    for (const StoredAsset& asset : table.entries()) {
        const std::string key(asset.key);
        EXPECT_EQ(table.find(key), &asset) << key;
        EXPECT_EQ(window_bits(asset.brotli), 22) << key;
        auto bytes = decompress(asset);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(bytes->size(), asset.size) << key;
        // Near misses are absent: lookup is by exact key.
        for (const std::string& miss : {key + "x", key.substr(1), key.substr(0, key.size() - 1), "/" + key}) {
            EXPECT_EQ(table.find(miss), nullptr) << miss;
        }
    }
    EXPECT_EQ(table.find("/INDEX.HTML"), nullptr);
    EXPECT_EQ(table.find(""), nullptr);
    EXPECT_EQ(table.get("/nothing"), std::nullopt);
}

// The global source must be the digest of the very script the index document loads,
// or the web view refuses to run the interface.
TEST(EmbeddedAssetTable, GlobalSourceIsTheDigestOfTheModuleScript) {
    const AssetTable& table = embedded_asset_table();
    auto index = table.get("/index.html");
    ASSERT_TRUE(index);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(*index, match, std::regex(R"re(<script type="module"[^>]*src="([^"]+)")re")));
    auto script = table.get(match[1].str());
    ASSERT_TRUE(script) << match[1];

    ASSERT_EQ(table.global_sources().size(), 1U);
    EXPECT_EQ(table.global_sources()[0].kind, SourceKind::Script);
    EXPECT_EQ(table.global_sources()[0].text, sha256_source(*script));
    EXPECT_EQ(table.global_sources()[0].text.size(), 53U);  // apostrophes, "sha256-", 44 Base64 characters
    EXPECT_TRUE(table.document_sources("/index.html").empty());
}

}  // namespace
}  // namespace kestrune::assets
