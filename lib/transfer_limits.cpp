/*
 * Holds the build's transfer limits in one constant object and formats byte counts for messages.
 */
#include "lib/transfer_limits.h"

// The build passes every value; a missing one is a build error, not a silent default.
#if !defined(KESTRUNE_CONNECT_SECONDS) || !defined(KESTRUNE_STALL_SECONDS) || \
    !defined(KESTRUNE_STALL_BYTES) || !defined(KESTRUNE_MANIFEST_MAX_BYTES) ||  \
    !defined(KESTRUNE_INSTALLER_MAX_BYTES)
#error "transfer limits must be defined by the build"
#endif

namespace kestrune {

const TransferLimits& transfer_limits() {
    static constexpr TransferLimits kLimits{
        .connect = std::chrono::seconds(KESTRUNE_CONNECT_SECONDS),
        .stall_window = std::chrono::seconds(KESTRUNE_STALL_SECONDS),
        .stall_bytes = KESTRUNE_STALL_BYTES,
        .manifest_bytes = KESTRUNE_MANIFEST_MAX_BYTES,
        .installer_bytes = KESTRUNE_INSTALLER_MAX_BYTES,
    };
    return kLimits;
}

std::string describe_bytes(std::uint64_t bytes) {
    constexpr struct {
        std::uint64_t size;
        const char* unit;
    } kUnits[] = {{std::uint64_t{1} << 30, "GiB"}, {std::uint64_t{1} << 20, "MiB"}, {std::uint64_t{1} << 10, "KiB"}};
    // Units are tried from the largest down and used only for exact multiples, so no figure is
    // rounded: 4194304 gives "4 MiB", but 1536 leaves 512 over 1 KiB and stays "1536 bytes". Zero
    // is below every unit and gives "0 bytes".
    for (const auto& [size, unit] : kUnits) {
        if (bytes >= size && bytes % size == 0) return std::to_string(bytes / size) + " " + unit;
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace kestrune
