// Any response body must end in a manifest or a message, and picking a platform
// from an accepted manifest must never fail other than with a message.
#include "updater/manifest.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto document = kestrune::updater::parse_json_body(body);
    if (!document) return 0;
    // The check keeps the value and later copies and writes it.
    const nlohmann::json copy = *document;
    (void)copy.dump();
    auto manifest = kestrune::updater::read_manifest(*document);
    if (!manifest) return 0;
    (void)manifest->version.text();
    (void)kestrune::updater::pick_platform(*manifest, std::nullopt, "windows", "x86_64", "nsis");
    (void)kestrune::updater::pick_platform(*manifest, std::string("windows-x86_64"), "windows", "x86_64", std::nullopt);
    return 0;
}
