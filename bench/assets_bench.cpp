// Lookup plus decompression of the embedded interface's main files, the work the local
// origin does for each request, and the whole serving of "/" with its policy header.
#include "src/assets/serve.h"
#include "src/config.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using kestrune::assets::embedded_asset_table;
using kestrune::assets::StoredAsset;

// Gives the first match in table order, so with several ".js" entries only the earliest is
// measured. No match gives an empty string, and whether that key exists is checked by the
// benchmark that uses it.
std::string key_ending_with(std::string_view suffix) {
    for (const StoredAsset& asset : embedded_asset_table().entries()) {
        if (asset.key.ends_with(suffix)) return std::string(asset.key);
    }
    return {};
}

void get_asset(benchmark::State& state, const std::string& key) {
    const auto& table = embedded_asset_table();
    // Looked up once outside the timed loop, so a missing key is reported as an error and never
    // timed.
    const StoredAsset* asset = table.find(key);
    if (asset == nullptr) {
        state.SkipWithError("not in the table");
        return;
    }
    for (auto _ : state) {
        auto bytes = table.get(key);
        benchmark::DoNotOptimize(bytes);
    }
    // Counts uncompressed bytes, so the reported throughput is that of the output, not of the
    // stored Brotli data.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * asset->size));
    state.counters["stored"] = static_cast<double>(asset->brotli.size());
    state.counters["uncompressed"] = static_cast<double>(asset->size);
}

void find_only(benchmark::State& state) {
    const auto& table = embedded_asset_table();
    const std::string key = key_ending_with(".css");
    for (auto _ : state) benchmark::DoNotOptimize(table.find(key));
}

void serve_root(benchmark::State& state) {
    const auto& table = embedded_asset_table();
    for (auto _ : state) {
        // The policy call stays inside the loop, so its cost counts towards each serving.
        auto served = kestrune::assets::serve(table, kestrune::config::content_security_policy(), "/");
        benchmark::DoNotOptimize(served);
    }
}

// Runs during static initialization, because the benchmarks must be registered before main runs
// them. The asset table is therefore already read at that point, to find the keys.
[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("get/index.html", get_asset, std::string("/index.html"));
    benchmark::RegisterBenchmark("get/script", get_asset, key_ending_with(".js"));
    benchmark::RegisterBenchmark("get/stylesheet", get_asset, key_ending_with(".css"));
    benchmark::RegisterBenchmark("find/stylesheet", find_only);
    benchmark::RegisterBenchmark("serve/", serve_root);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
