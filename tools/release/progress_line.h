// The text of the release tool's download progress line: byte counts in binary units, the
// rate, the time left, and the whole line fitted to a terminal's width. Pure text, so that
// what a maker sees is decided here and drawn elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::release {

// "512 B", "1.0 KiB", "12.5 MiB", "1.2 GiB": whole bytes below 1 KiB, one decimal above,
// and never "1024.0" of a unit.
std::string human_bytes(double bytes);

// "8.1 MiB/s".
std::string human_rate(double bytes_per_second);

// "0:05 left", "12:34 left", "1:02:03 left".
std::string time_left_text(std::uint64_t seconds);

struct ProgressState {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;  // absent without a Content-Length
    std::optional<double> bytes_per_second;
};

// The line for a terminal `columns` wide. It never writes the last column: a Windows console
// moves to the next line as soon as that column is written. With a total, a bar, the byte
// counts, the rate and the time left; without, the byte count and the rate. A narrow terminal
// loses the bar first, then the time left, then the rate, and the rest is cut.
std::string progress_line(const ProgressState& state, int columns);

}  // namespace kestrune::release
