// Any bytes must give a date-time or an error; a parsed value must be writable
// and read back equal.
#include "lib/rfc3339.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto value = kestrune::rfc3339::parse(input);
    if (!value) return 0;
    auto text = kestrune::rfc3339::format(*value);
    if (!text) std::abort();
    auto again = kestrune::rfc3339::parse(*text);
    // "-00:00" is written as "Z"; everything else must survive exactly.
    if (!again || *again != *value) std::abort();
    return 0;
}
