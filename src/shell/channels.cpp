/*
 * Takes channel messages from a running command to the text handed to the page. A Channel stamps
 * each message with its document number, and the hub checks that stamp and the channel's ownership
 * before it numbers and queues the message; take() then empties the queue for
 * channel_batch_json(). Register a channel after the latest reset(), or its messages are dropped.
 */
#include "src/shell/channels.h"

#include <charconv>

namespace kestrune::shell {

Result<ChannelId> parse_channel_reference(const nlohmann::json& value) {
    auto refuse = [&] {
        std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
        return fail("invalid channel value `" + shown + "`, expected a string in the `__CHANNEL__:ID` format");
    };
    if (!value.is_string()) return refuse();
    const auto& text = value.get_ref<const std::string&>();
    if (!text.starts_with(kChannelPrefix)) return refuse();
    std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
    ChannelId id = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // from_chars reports success for "1 " and stops at the space, so only the end check refuses
    // it; 4294967296 does not fit the id and comes back as an error.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return refuse();
    return id;
}

ChannelHub::ChannelHub(std::function<void()> wake) : wake_(std::move(wake)) {}

void ChannelHub::register_channel(ChannelId id) {
    std::lock_guard lock(mutex_);
    owned_.insert(id);
}

bool ChannelHub::owns(ChannelId id) const {
    std::lock_guard lock(mutex_);
    return owned_.contains(id);
}

std::uint64_t ChannelHub::document() const {
    std::lock_guard lock(mutex_);
    return document_;
}

void ChannelHub::reset() {
    std::lock_guard lock(mutex_);
    // A Channel stamped with the old number stays shut out even if the new document registers the
    // same id.
    ++document_;
    owned_.clear();
    next_sequence_.clear();
    queue_.clear();
}

void ChannelHub::send(ChannelId id, std::uint64_t document, std::string message) {
    bool was_empty = false;
    {
        std::lock_guard lock(mutex_);
        if (document != document_ || !owned_.contains(id)) return;
        // The number is drawn under the same lock that orders the queue, so the queue is in
        // sequence order; the page still orders by number, which is what it relies on.
        std::uint64_t sequence = next_sequence_[id]++;
        was_empty = queue_.empty();
        queue_.push_back({id, sequence, std::move(message)});
    }
    // Called after the lock is released, so the callback may use the hub without deadlocking.
    // Later messages stay silent until take() empties the queue.
    if (was_empty && wake_) wake_();
}

std::vector<ChannelDelivery> ChannelHub::take() {
    std::lock_guard lock(mutex_);
    std::vector<ChannelDelivery> batch;
    batch.swap(queue_);
    return batch;
}

std::string channel_batch_json(const std::vector<ChannelDelivery>& batch) {
    // Only an estimate to save reallocations; the string still grows if long numbers need more.
    std::size_t size = 2;
    for (const auto& delivery : batch) size += delivery.message.size() + 32;
    std::string json;
    json.reserve(size);
    json += '[';
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i) json += ',';
        json += '[' + std::to_string(batch[i].channel) + ',' + std::to_string(batch[i].sequence) + ',' +
                batch[i].message + ']';
    }
    json += ']';
    return json;
}

FlushPacing::Clock::duration FlushPacing::delay(Clock::time_point now) const {
    const Clock::rep last = last_flush_.load(std::memory_order_relaxed);
    // Compared as now - spacing, which cannot overflow, while last + spacing could.
    const Clock::rep due_after = (now - spacing_).time_since_epoch().count();
    // With 16 ms spacing and a flush at 100 ms, a call at 105 ms compares 100 with 89 and waits 11
    // ms.
    if (last <= due_after) return Clock::duration::zero();
    return Clock::duration(last - due_after);
}

void FlushPacing::flushed(Clock::time_point now) {
    last_flush_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
}

void Channel::send(const nlohmann::json& message) const {
    send_text(message.dump());
}

void Channel::send_text(std::string message) const {
    // The locked pointer keeps the hub alive during the call; if the hub is already gone, the
    // message is dropped.
    if (auto hub = hub_.lock()) hub->send(id_, document_, std::move(message));
}

}  // namespace kestrune::shell
