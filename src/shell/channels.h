// Channels carry a running command's messages back to the page that handed it the channel.
// Each channel numbers its messages; they are queued from any thread and handed to the web
// view in batches, so a download's thousands of progress messages cost one script call per
// main-loop turn. A message the page can no longer receive is dropped without a word.
#pragma once

#include <cstdint>
#include <functional>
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
