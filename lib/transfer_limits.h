// Bounds on what a remote server can make this program spend, whatever a caller asks for:
// the time to set up a connection, how long a transfer may go without progress, and how
// many bytes are kept. The values are fixed per build (CMake cache variables listed in
// docs/design.md); a test build links its own, shorter values in place of these.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kestrune {

struct TransferLimits {
    std::chrono::milliseconds connect;  // TCP connection and TLS handshake together
    // A transfer that moves fewer than `stall_bytes` in any `stall_window` has stalled: it
    // catches a silent server and one that dribbles a byte at a time alike.
    std::chrono::milliseconds stall_window;
    std::uint64_t stall_bytes;
    std::uint64_t manifest_bytes;   // the body of an update endpoint's answer
    std::uint64_t installer_bytes;  // the body of a download
};

const TransferLimits& transfer_limits();

// A byte count as limits are shown in messages: "4 MiB", "2 GiB", "1000 bytes".
std::string describe_bytes(std::uint64_t bytes);

}  // namespace kestrune
