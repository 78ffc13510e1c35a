// The interface's files compiled into the program: brotli-compressed bytes under their
// path key ("/index.html"), found through a perfect hash, and the policy sources that must
// be added to a served document's Content-Security-Policy.
#pragma once

#include "lib/error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::assets {

enum class SourceKind { Script, Style };

struct ScriptHashSource {
    SourceKind kind;
    std::string_view text;  // e.g. 'sha256-…='
};

struct StoredAsset {
    std::string_view key;
    std::string_view brotli;  // one brotli stream
    std::size_t size;         // bytes after decompression
};

struct DocumentSources {
    std::string_view key;
    std::span<const ScriptHashSource> sources;
};

// A read-only view over tables that live for the whole program (the generated one) or
// at least as long as the view (tests build their own).
class AssetTable {
public:
    // `slots` are ordered as `perfect_hash::build` placed them for `seed`.
    constexpr AssetTable(std::uint32_t seed, std::span<const std::uint32_t> displacements,
                         std::span<const StoredAsset> slots, std::span<const ScriptHashSource> global_sources,
                         std::span<const DocumentSources> documents)
        : seed_(seed),
          displacements_(displacements),
          slots_(slots),
          global_sources_(global_sources),
          documents_(documents) {}

    // The stored entry under exactly this key.
    const StoredAsset* find(std::string_view key) const;
    // The decompressed bytes under exactly this key; nothing when the key is absent (or
    // its stream is damaged: `decompress` tells that apart).
    std::optional<std::string> get(std::string_view key) const;

    std::span<const StoredAsset> entries() const { return slots_; }
    std::span<const ScriptHashSource> global_sources() const { return global_sources_; }
    // The sources of the inline scripts of the document under `key` (empty for other keys).
    std::span<const ScriptHashSource> document_sources(std::string_view key) const;

private:
    std::uint32_t seed_;
    std::span<const std::uint32_t> displacements_;
    std::span<const StoredAsset> slots_;
    std::span<const ScriptHashSource> global_sources_;
    std::span<const DocumentSources> documents_;
};

// Fails when the stream is damaged or does not decode to exactly `asset.size` bytes.
Result<std::string> decompress(const StoredAsset& asset);

// The table generated from the interface's build output (linked from kestrune_asset_data).
const AssetTable& embedded_asset_table();

}  // namespace kestrune::assets
