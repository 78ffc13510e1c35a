// Any bytes must give a URL or an error; a URL's text must read back to itself.
#include "lib/url.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto url = kestrune::url::parse(input);
    if (!url) return 0;
    const std::string text = url->text();
    auto again = kestrune::url::parse(text);
    if (!again || again->text() != text) std::abort();
    return 0;
}
