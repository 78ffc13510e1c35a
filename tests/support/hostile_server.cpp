#include "tests/support/hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kestrune::testing {

// The kernel completes the TCP handshake for a listening socket by itself, so a client's
// connection succeeds and then waits for a server that never reads or writes: the backlog
// alone is the whole "server".
SilentListener::SilentListener() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("bind/listen failed");
    }
    port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() { ::close(listen_fd_); }

void send_endless(Connection& connection, std::string_view piece, std::uint64_t max_bytes,
                  std::chrono::seconds max_time) {
    const auto deadline = std::chrono::steady_clock::now() + max_time;
    for (std::uint64_t sent = 0; sent < max_bytes && std::chrono::steady_clock::now() < deadline;
         sent += piece.size()) {
        connection.send(piece);
        if (connection.closed()) return;
    }
}

void trickle(Connection& connection, std::string_view bytes, std::chrono::milliseconds gap) {
    for (char byte : bytes) {
        connection.send(std::string_view(&byte, 1));
        if (connection.closed()) return;
        connection.pause(gap);
    }
}

}  // namespace kestrune::testing
