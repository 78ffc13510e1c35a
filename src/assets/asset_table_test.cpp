/*
 * Walks the whole embedded table to check that each entry is found under its own key, was
 * compressed with the expected window and unpacks to its recorded size, and that similar keys find
 * nothing.
 */
#include "src/assets/asset_table.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune::assets {
namespace {

// RFC 7932 window bits from the stream header (the first bits of the first byte).
int window_bits(std::string_view stream) {
    const unsigned first = static_cast<unsigned char>(stream.at(0));
    if ((first & 1) == 0) return 16;
    // A first byte of 0x1b has its lowest bit set and 5 in the next three bits, which gives 17 + 5
    // = 22.
    const unsigned n = (first >> 1) & 7;
    if (n != 0) return 17 + static_cast<int>(n);
    const unsigned m = (first >> 4) & 7;
    return m == 0 ? 17 : 8 + static_cast<int>(m);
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
            // For "/index.html" the misses are "/index.htmlx", "index.html", "/index.htm" and
            // "//index.html".
            EXPECT_EQ(table.find(miss), nullptr) << miss;
        }
    }
    EXPECT_EQ(table.find("/INDEX.HTML"), nullptr);
    EXPECT_EQ(table.find(""), nullptr);
    EXPECT_EQ(table.get("/nothing"), std::nullopt);
}

}  // namespace
}  // namespace kestrune::assets
