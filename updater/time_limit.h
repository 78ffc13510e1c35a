// A caller's time limit for a check or a download, given in milliseconds (the bridge's
// `timeout`, the release tool's --timeout).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kestrune::updater {

// One beyond what a duration holds is clamped to the longest, not wrapped: it is no limit worth
// telling apart from "none".
inline std::chrono::milliseconds time_limit(std::uint64_t milliseconds) {
    constexpr auto kLongest = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(milliseconds, kLongest)));
}

}  // namespace kestrune::updater
