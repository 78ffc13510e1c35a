// Any path the web view hands over is answered from the embedded interface or refused with
// a message: never a key outside the table, never a document without its policy.
#include "src/assets/serve.h"
#include "src/config.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrune;
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const auto& table = assets::embedded_asset_table();
    const auto served = assets::serve(table, config::content_security_policy(), path);
    if (!served) return 0;
    if (table.find(served->name) == nullptr || served->content_type.empty()) std::abort();
    if (served->name.ends_with(".html") != served->content_security_policy.has_value()) std::abort();
    (void)assets::percent_decode(path);
    return 0;
}
