// A download's rate over its last few seconds, from samples of the running byte count: it
// follows the connection as it speeds up or stalls, but does not jump with every piece the
// way the rate of the last piece would, nor lag behind the way the average since the start does.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrune::release {

class TransferRate {
public:
    using Clock = std::chrono::steady_clock;

    // `received` is the count since the start; samples come in time order.
    void add(Clock::time_point at, std::uint64_t received);

    // Absent until the samples span half a second: a rate over less is mostly the noise of
    // when pieces happened to arrive.
    std::optional<double> bytes_per_second() const;

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t received = 0;
    };
    const Sample& sample(std::size_t index) const { return samples_[(first_ + index) % samples_.size()]; }

    // A fixed ring, so that a sample costs no allocation; samples are kept at least 50 ms
    // apart, so that it holds a whole window.
    std::array<Sample, 64> samples_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

}  // namespace kestrune::release
