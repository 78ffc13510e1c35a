/*
 * Looks up and unpacks the compiled-in assets. The lookup hashes the key once, uses the hash to
 * pick a displacement, and from both computes the one slot where the key can be. Unpacking then
 * checks the stream against the size recorded in that slot.
 */
#include "src/assets/asset_table.h"

#include "lib/perfect_hash.h"

#include <brotli/decode.h>

namespace kestrune::assets {

const StoredAsset* AssetTable::find(std::string_view key) const {
    // The layout has one displacement per slot; a table that is empty or breaks this rule is
    // treated as holding no keys.
    if (slots_.empty() || displacements_.size() != slots_.size()) return nullptr;
    const std::uint64_t h = perfect_hash::hash(key, seed_);
    const std::uint32_t displacement = displacements_[perfect_hash::bucket_of(h, displacements_.size())];
    const StoredAsset& candidate = slots_[perfect_hash::slot_of(h, displacement, slots_.size())];
    // An absent key hashes to some slot as well, so only the stored key can decide.
    return candidate.key == key ? &candidate : nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    const StoredAsset* asset = find(key);
    if (asset == nullptr) return std::nullopt;
    auto bytes = decompress(*asset);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::span<const ScriptHashSource> AssetTable::document_sources(std::string_view key) const {
    for (const DocumentSources& document : documents_) {
        if (document.key == key) return document.sources;
    }
    return {};
}

Result<std::string> decompress(const StoredAsset& asset) {
    std::string out(asset.size, '\0');
    std::size_t decoded = out.size();
    // A zero-byte output buffer must still be a valid pointer for the decoder.
    char empty = 0;
    auto* target = reinterpret_cast<std::uint8_t*>(out.empty() ? &empty : out.data());
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()),
                                &decoded, target);
    // The buffer has exactly the recorded size, so a longer stream fails for lack of room, while a
    // shorter one decodes without error and is caught by the count.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
        return fail("damaged asset: " + std::string(asset.key));
    }
    return out;
}

}  // namespace kestrune::assets
