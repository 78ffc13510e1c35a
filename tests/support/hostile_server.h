// Misbehaviour on purpose, for the tests that prove a release server cannot crash, hang or
// bloat the updater: a listener that accepts connections and never says a word (not even
// the TLS handshake), and response pieces for LoopbackServer handlers that never end or
// that trickle. Every loop here is bounded in bytes and time and ends when the peer leaves.
#pragma once

#include "tests/support/loopback_server.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace kestrune::testing {

// Accepts TCP connections on 127.0.0.1 and holds them open, silent, until destroyed.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
};

// Sends `piece` again and again: until `max_bytes` are out, `max_time` has passed or the
// client has gone.
void send_endless(Connection& connection, std::string_view piece, std::uint64_t max_bytes,
                  std::chrono::seconds max_time = std::chrono::seconds(120));

// Sends `bytes` one at a time, `gap` apart.
void trickle(Connection& connection, std::string_view bytes, std::chrono::milliseconds gap);

}  // namespace kestrune::testing
