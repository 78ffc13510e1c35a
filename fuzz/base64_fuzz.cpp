// The decoder must never crash, and must be canonical: whatever it accepts encodes back
// to the very same text, and whatever the encoder writes decodes back to the same bytes.
#include "lib/base64.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrune;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = base64::decode(text)) {
        if (base64::encode(*decoded) != text) std::abort();
    } else if (decoded.error().text.empty()) {
        std::abort();
    }
    const auto round = base64::decode(base64::encode(std::span(data, size)));
    if (!round || !std::equal(round->begin(), round->end(), data, data + size) || round->size() != size) {
        std::abort();
    }
    return 0;
}
