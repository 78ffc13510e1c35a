// Any bytes must give a version or an error; a version's canonical text must read
// back to an equal version, and the order must agree with equality.
#include "lib/semver.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Two versions side by side, split at the first newline, to exercise ordering.
    const auto split = input.find('\n');
    auto first = kestrune::semver::parse(input.substr(0, split));
    if (first) {
        auto again = kestrune::semver::parse(first->text());
        if (!again || *again != *first || kestrune::semver::compare(*again, *first) != 0) std::abort();
    }
    if (split == std::string_view::npos) return 0;
    auto second = kestrune::semver::parse(input.substr(split + 1));
    if (first && second) {
        const auto forward = kestrune::semver::compare(*first, *second);
        const auto backward = kestrune::semver::compare(*second, *first);
        if ((forward == 0) != (*first == *second) || (forward < 0) != (backward > 0)) std::abort();
    }
    return 0;
}
