// Hash-and-displace perfect hashing of the asset keys. The build-time generator places
// the keys with `build`; the host finds them with `slot_of`. Both sides share this one
// header so they can never disagree on where a key lives.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrune::perfect_hash {

constexpr std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

// The one pass over the key's bytes; bucket and slot are both derived from its result.
constexpr std::uint64_t hash(std::string_view key, std::uint32_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return mix(h);
}

constexpr std::size_t bucket_of(std::uint64_t h, std::size_t buckets) {
    return static_cast<std::size_t>((h >> 32) % buckets);
}

constexpr std::size_t slot_of(std::uint64_t h, std::uint32_t displacement, std::size_t slots) {
    return static_cast<std::size_t>(mix(h ^ (displacement * 0x9e3779b97f4a7c15ULL)) % slots);
}

struct Layout {
    std::uint32_t seed = 0;
    std::vector<std::uint32_t> displacements;  // one per bucket
    std::vector<std::size_t> slot_of_key;      // index of the key in the input -> its slot
};

// Places n distinct keys in n slots (as many buckets as keys). Buckets are placed largest
// first while the table is still empty; a bucket takes the first displacement that sends
// all its keys to free, distinct slots. A seed whose hash merges two keys is abandoned.
inline std::optional<Layout> build(std::span<const std::string_view> keys) {
    const std::size_t n = keys.size();
    if (n == 0) return Layout{};
    const std::uint32_t max_displacement = static_cast<std::uint32_t>(std::min<std::size_t>(n * 64 + 1024, 1U << 30));
    for (std::uint32_t seed = 0; seed < 64; ++seed) {
        std::vector<std::uint64_t> hashes(n);
        std::vector<std::vector<std::size_t>> buckets(n);
        for (std::size_t i = 0; i < n; ++i) {
            hashes[i] = hash(keys[i], seed);
            buckets[bucket_of(hashes[i], n)].push_back(i);
        }
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

        Layout layout{seed, std::vector<std::uint32_t>(n, 0), std::vector<std::size_t>(n, 0)};
        std::vector<bool> taken(n, false);
        std::vector<std::size_t> trial;
        bool placed_all = true;
        for (std::size_t b : order) {
            if (buckets[b].empty()) break;
            bool placed = false;
            for (std::uint32_t d = 0; d < max_displacement && !placed; ++d) {
                trial.clear();
                placed = true;
                for (std::size_t key : buckets[b]) {
                    std::size_t slot = slot_of(hashes[key], d, n);
                    if (taken[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
                        placed = false;
                        break;
                    }
                    trial.push_back(slot);
                }
                if (placed) {
                    layout.displacements[b] = d;
                    for (std::size_t k = 0; k < trial.size(); ++k) {
                        taken[trial[k]] = true;
                        layout.slot_of_key[buckets[b][k]] = trial[k];
                    }
                }
            }
            if (!placed) {
                placed_all = false;
                break;
            }
        }
        if (placed_all) return layout;
    }
    return std::nullopt;
}

}  // namespace kestrune::perfect_hash
