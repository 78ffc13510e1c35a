/*
 * Turns bytes into padded Base64 text and back. One alphabet string serves both directions: the
 * encoder indexes it, and the decoder uses a reverse table built from it at compile time. Decoding
 * checks symbols, padding position, length and padding count before it writes any output, and the
 * unused final bits after it. The order of these checks decides which message a text with several
 * faults gets.
 */
#include "lib/base64.h"

#include <algorithm>
#include <array>
#include <string>

namespace kestrune::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

// Maps a byte to its 6-bit value, such as 'A' to 0 and '/' to 63. Values end at 63, so kInvalid
// cannot clash with one.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

// The byte is printed as a decimal number, so control characters and parts of UTF-8 sequences stay
// readable.
std::string invalid_symbol(unsigned char byte, std::size_t offset) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    // One byte left fills two symbols, its low bits padded with zeros: "f" (0x66) gives 25 and 32,
    // hence "Zg==".
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t group = bytes[i] << 16;
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string encode(std::string_view text) {
    return encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
    // Data symbols run up to the first "="; after it only "=" may follow.
    const std::size_t symbols = std::min(text.find('='), text.size());
    for (std::size_t i = 0; i < symbols; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (kTable[byte] == kInvalid) {
            return fail(invalid_symbol(byte, i));
        }
    }
    for (std::size_t i = symbols; i < text.size(); ++i) {
        if (text[i] != '=') {
            // A "=" followed by data is padding in the wrong place.
            return fail(invalid_symbol('=', symbols));
        }
    }
    // A lone symbol holds 6 bits, too few for a byte. This must come before the padding check,
    // which "Zm9vY===" would pass.
    if (symbols % 4 == 1) {
        return fail("Invalid input length: " + std::to_string(symbols));
    }
    const std::size_t padding = text.size() - symbols;
    // The outer remainder turns 4 into 0 when the last group is full.
    if (padding != (4 - symbols % 4) % 4) {
        return fail("Invalid padding");
    }

    std::vector<std::uint8_t> out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        accumulator = (accumulator << 6) | kTable[static_cast<unsigned char>(text[i])];
        bits += 6;
        // At most 6 bits wait between rounds. For "Zm8=", 25 and 38 make 1638 with 12 bits: 1638
        // >> 4 = 102 is written and 6 is kept. Then 60 makes 444 with 10 bits, which writes 111
        // and leaves 0.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
            accumulator &= (1u << bits) - 1;
        }
    }
    // Bits left over must be zero, or two different texts would decode to the same bytes.
    if (bits > 0 && accumulator != 0) {
        const std::size_t offset = symbols - 1;
        const auto byte = static_cast<unsigned char>(text[offset]);
        return fail("Invalid last symbol " + std::to_string(byte) + ", offset " +
                    std::to_string(offset) + ", decoded to " + std::to_string(kTable[byte]) + ".");
    }
    return out;
}

}  // namespace kestrune::base64
