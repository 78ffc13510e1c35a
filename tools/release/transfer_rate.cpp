#include "tools/release/transfer_rate.h"

namespace kestrune::release {
namespace {

constexpr auto kWindow = std::chrono::seconds(3);
constexpr auto kShortestSpan = std::chrono::milliseconds(500);
constexpr auto kSpacing = std::chrono::milliseconds(50);

}  // namespace

void TransferRate::add(Clock::time_point at, std::uint64_t received) {
    // Samples closer together than the ring can hold over a window update the newest in place.
    if (count_ >= 2 && sample(count_ - 1).at - sample(count_ - 2).at < kSpacing) {
        samples_[(first_ + count_ - 1) % samples_.size()] = {at, received};
        return;
    }
    if (count_ == samples_.size()) {
        first_ = (first_ + 1) % samples_.size();
        --count_;
    }
    samples_[(first_ + count_) % samples_.size()] = {at, received};
    ++count_;
    // Keeps the newest sample that is at least a window old, so the rate spans the whole window.
    while (count_ > 1 && at - sample(1).at >= kWindow) {
        first_ = (first_ + 1) % samples_.size();
        --count_;
    }
}

std::optional<double> TransferRate::bytes_per_second() const {
    if (count_ < 2) return std::nullopt;
    const Sample& oldest = sample(0);
    const Sample& newest = sample(count_ - 1);
    const auto span = newest.at - oldest.at;
    if (span < kShortestSpan) return std::nullopt;
    return static_cast<double>(newest.received - oldest.received) / std::chrono::duration<double>(span).count();
}

}  // namespace kestrune::release
