/*
 * Exercises the channel code without a web view: the tests play the page's part by calling take()
 * themselves and pass made-up time points to the pacing, so nothing depends on real delays. Only
 * the first test starts threads; the others run each step in a fixed order.
 */
#include "src/shell/channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace kestrune::shell {
namespace {

using nlohmann::json;

TEST(Channels, ConcurrentSendersKeepEachChannelsOrderAndNumbering) {
    std::atomic<int> wakes = 0;
    auto hub = std::make_shared<ChannelHub>([&] { ++wakes; });
    hub->register_channel(1);
    hub->register_channel(2);
    const auto document = hub->document();

    // Four threads per channel; each sender's own messages must come out in its order, and
    // the numbers of a channel must run 0, 1, 2, ... without gaps or repeats.
    constexpr int kSenders = 4, kPerSender = 2000;
    std::vector<std::thread> senders;
    for (int sender = 0; sender < 2 * kSenders; ++sender) {
        senders.emplace_back([&, sender] {
            // Odd senders share channel 1 and even ones channel 2, so four threads compete for
            // each channel's numbers.
            Channel channel(hub, sender % 2 ? 1 : 2, document);
            for (int i = 0; i < kPerSender; ++i) channel.send(json{{"sender", sender}, {"i", i}});
        });
    }
    std::vector<ChannelDelivery> received;
    auto drain = [&] {
        auto batch = hub->take();
        received.insert(received.end(), batch.begin(), batch.end());
    };
    // Draining while the senders run lets the queue empty and refill, so numbering is tested
    // across batches; the loop ends once 16000 deliveries are in.
    while (received.size() < std::size_t(2 * kSenders * kPerSender)) {
        drain();
        std::this_thread::yield();
    }
    for (auto& sender : senders) sender.join();
    // All senders have finished, so this catches any surplus delivery, which would upset the
    // totals below.
    drain();

    std::map<ChannelId, std::uint64_t> next_sequence;
    std::map<int, int> next_index;
    for (const auto& delivery : received) {
        EXPECT_EQ(delivery.sequence, next_sequence[delivery.channel]++);
        auto message = json::parse(delivery.message);
        // Messages of different senders may interleave within a channel, so each sender's own
        // count is followed separately.
        EXPECT_EQ(message["i"].get<int>(), next_index[message["sender"].get<int>()]++);
        EXPECT_EQ(delivery.channel, message["sender"].get<int>() % 2 ? 1u : 2u);
    }
    EXPECT_EQ(next_sequence[1], std::uint64_t(kSenders * kPerSender));
    EXPECT_EQ(next_sequence[2], std::uint64_t(kSenders * kPerSender));
    // One wake per empty-to-non-empty turn, never one per message.
    EXPECT_GE(wakes, 1);
    EXPECT_LT(wakes, 2 * kSenders * kPerSender);
}

TEST(Channels, UndeliverableMessagesAreDroppedQuietly) {
    auto hub = std::make_shared<ChannelHub>(nullptr);
    hub->register_channel(3);
    Channel old_document(hub, 3, hub->document());
    // The document matches here, but channel 4 was never registered, which alone is enough to drop
    // the message.
    Channel never_made(hub, 4, hub->document());
    never_made.send("lost");

    hub->reset();  // a new document
    // Dropped on both checks: the document number has moved on and channel 3 is no longer owned.
    old_document.send("late");
    hub->register_channel(3);  // the new document happens to make a channel 3
    Channel current(hub, 3, hub->document());
    current.send("fresh");

    auto batch = hub->take();
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].message, "\"fresh\"");
    // Numbering starts again at 0 after the reset, and the dropped messages used up no numbers.
    EXPECT_EQ(batch[0].sequence, 0u);

    Channel orphan(hub, 3, hub->document());
    // This resets the shared pointer, not the hub's state: Channels hold only weak references, so
    // the hub is destroyed here.
    hub.reset();  // the view is gone
    orphan.send("nobody");  // must neither crash nor block
}

TEST(Channels, FlushesAreSpacedFromTheLastFlushNotFromTheMessage) {
    using namespace std::chrono_literals;
    using Clock = FlushPacing::Clock;
    const Clock::time_point t{100s};
    FlushPacing pacing(16ms);
    EXPECT_EQ(pacing.delay(t), Clock::duration::zero());  // never flushed: at once
    pacing.flushed(t);
    const std::pair<Clock::duration, Clock::duration> cases[] = {
        // after the last flush, the wait
        {0ms, 16ms}, {5ms, 11ms}, {15ms, 1ms}, {16ms, 0ms}, {40ms, 0ms}, {1h, 0ms},
    };
    // At 5 ms the last flush is compared with a point 11 ms before it, which leaves 11 ms to wait.
    for (const auto& [after, wait] : cases) {
        EXPECT_EQ(pacing.delay(t + after), wait) << std::chrono::duration_cast<std::chrono::milliseconds>(after).count();
    }
    pacing.flushed(t + 40ms);
    // Only 1 ms has passed since the second flush, so 15 ms remain; measured from the first flush,
    // the wait would be zero.
    EXPECT_EQ(pacing.delay(t + 41ms), 15ms);
}

TEST(Channels, ReferencesParseOnlyInTheirOneForm) {
    EXPECT_EQ(parse_channel_reference("__CHANNEL__:0").value(), 0u);
    EXPECT_EQ(parse_channel_reference("__CHANNEL__:4294967295").value(), 4294967295u);
    // Covers one past the largest id, signs, a trailing space, a prefix in the wrong case and
    // values that are not strings.
    for (const json& bad : {json("__CHANNEL__:4294967296"), json("__CHANNEL__:-1"), json("__CHANNEL__:+1"),
                            json("__CHANNEL__:1 "), json("__channel__:1"), json(nullptr), json::array({1})}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_FALSE(parse_channel_reference(bad).has_value());
    }
}

}  // namespace
}  // namespace kestrune::shell
