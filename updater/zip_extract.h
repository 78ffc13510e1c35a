// Unpacking a ZIP archive held in memory into a directory: every entry lands under
// that directory or the extraction fails with the reader's message, and an archive
// that unpacks to more than the limits allow is stopped where it crosses them.
#pragma once

#include "lib/error.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace kestrune::updater {

struct ExtractLimits {
    // An installer archive is tens of megabytes; these leave ample room and still stop
    // an archive whose entries share or nest their compressed data long before the disk
    // fills.
    std::uint64_t max_total_bytes = std::uint64_t{1} << 30;
    std::uint64_t max_entries = 10'000;
};

// Extracts all entries under `directory`, which must exist. Entries written before a
// failure stay where they are.
Result<void> extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& directory,
                         const ExtractLimits& limits = {});

}  // namespace kestrune::updater
