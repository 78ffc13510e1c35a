#include "tools/release/transfer_rate.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kestrune::release {
namespace {

using std::chrono::milliseconds;
constexpr double kBytesPerMiB = 1024.0 * 1024.0;

struct Sample {
    int ms;
    double mib;
};

// Steady transfer of `mib_per_second` from `from` ms to `to` ms, sampled every `every` ms.
std::vector<Sample> steady(int from, int to, int every, double start_mib, double mib_per_second) {
    std::vector<Sample> samples;
    for (int ms = from; ms <= to; ms += every) samples.push_back({ms, start_mib + mib_per_second * (ms - from) / 1000});
    return samples;
}

std::vector<Sample> operator+(std::vector<Sample> first, const std::vector<Sample>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

TEST(TransferRateTest, FollowsTheLastSecondsOfTheTransfer) {
    const struct {
        const char* trace;
        std::vector<Sample> samples;
        std::optional<double> mib_per_second;
    } cases[] = {
        {"one sample", {{0, 0}}, std::nullopt},
        {"less than half a second", steady(0, 400, 100, 0, 10), std::nullopt},
        {"steady", steady(0, 2000, 100, 0, 10), 10},
        // The average since the start would still say 3.9 MiB/s.
        {"a burst long ago", steady(0, 500, 100, 0, 40) + steady(600, 6600, 100, 20, 1), 1},
        {"stalled", steady(0, 1000, 100, 0, 5) + steady(1100, 5100, 100, 5, 0), 0},
        // Far more samples than the ring has places: the rate is still over the whole window.
        {"sampled often", steady(0, 4000, 2, 0, 2), 2},
        {"sampled often, for less than half a second", steady(0, 400, 2, 0, 2), std::nullopt},
    };
    for (const auto& c : cases) {
        TransferRate rate;
        for (const auto& sample : c.samples) {
            rate.add(TransferRate::Clock::time_point(milliseconds(sample.ms)),
                     static_cast<std::uint64_t>(sample.mib * kBytesPerMiB));
        }
        const auto measured = rate.bytes_per_second();
        ASSERT_EQ(measured.has_value(), c.mib_per_second.has_value()) << c.trace;
        if (measured) {
            EXPECT_NEAR(*measured / kBytesPerMiB, *c.mib_per_second, 0.01) << c.trace;
        }
    }
}

}  // namespace
}  // namespace kestrune::release
