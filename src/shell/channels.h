// Channels carry a running command's messages back to the page that handed it the channel.
// Each channel numbers its messages; they are queued from any thread and handed to the web
// view in batches, paced by FlushPacing, so a download's thousands of progress messages cost
// a few dozen script calls. A message the page can no longer receive is dropped without a word.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/error.h"

namespace kestrune::shell {

using ChannelId = std::uint32_t;

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Reads "__CHANNEL__:<id>"; the failure is the bridge's channel-value text.
Result<ChannelId> parse_channel_reference(const nlohmann::json& value);

struct ChannelDelivery {
    ChannelId channel;
    std::uint64_t sequence;
    std::string message;  // JSON text
};

// A batch as the page half of the bridge takes it: [[channel, sequence, message], …], each
// message inserted as the JSON text it was sent as.
std::string channel_batch_json(const std::vector<ChannelDelivery>& batch);

// One web view's channels. Only channels the current document created may be used; a new
// document starts with none.
class ChannelHub {
public:
    // `wake` runs (from the sending thread) when the queue turns non-empty; the web view then
    // flushes it on its own thread.
    explicit ChannelHub(std::function<void()> wake);

    void register_channel(ChannelId id);
    bool owns(ChannelId id) const;
    std::uint64_t document() const;

    // A new document (or none): its channels are forgotten and queued messages dropped.
    void reset();

    // Queues a message for a channel of the given document; dropped if that document is gone.
    void send(ChannelId id, std::uint64_t document, std::string message);

    std::vector<ChannelDelivery> take();

private:
    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::uint64_t document_ = 0;
    std::set<ChannelId> owned_;
    std::map<ChannelId, std::uint64_t> next_sequence_;
    std::vector<ChannelDelivery> queue_;
};

// Spaces one web view's flushes. A message after a quiet spell goes out on the next main-loop
// turn; while messages stream in (a download sends one per piece, thousands a second), a flush
// waits until `spacing` has passed since the last one, so that each script call carries many
// messages: starting a script in the page costs far more than a message in it.
class FlushPacing {
public:
    using Clock = std::chrono::steady_clock;
    explicit FlushPacing(Clock::duration spacing) : spacing_(spacing) {}

    // Any thread: how long the flush asked for at `now` should wait.
    Clock::duration delay(Clock::time_point now) const;
    // The thread that flushes, at each flush.
    void flushed(Clock::time_point now);

private:
    const Clock::duration spacing_;
    std::atomic<Clock::rep> last_flush_{std::numeric_limits<Clock::rep>::min()};
};

// One frame at 60 Hz: progress stays smooth, and a stream of messages costs about sixty
// script calls a second.
inline constexpr std::chrono::milliseconds kChannelFlushSpacing{16};

// A command's handle on one channel. Sending never fails and never blocks on the page.
class Channel {
public:
    Channel(std::weak_ptr<ChannelHub> hub, ChannelId id, std::uint64_t document)
        : hub_(std::move(hub)), id_(id), document_(document) {}

    ChannelId id() const { return id_; }
    void send(const nlohmann::json& message) const;
    // A message already written as JSON text, sent as it stands.
    void send_text(std::string message) const;

private:
    std::weak_ptr<ChannelHub> hub_;
    ChannelId id_;
    std::uint64_t document_;
};

}  // namespace kestrune::shell
