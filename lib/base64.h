// Base64 with the standard alphabet and "=" padding. The decoder is strict (canonical
// padding, zero trailing bits) and its messages are shown to the user as they stand,
// so signatures and keys pasted with a stray character are reported precisely.
#pragma once

#include "lib/error.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view text);

// Failure texts:
//   "Invalid symbol {byte value}, offset {offset}."  a byte outside the alphabet, or "=" before the end
//   "Invalid input length: {symbols}"                 a final group of a single symbol
//   "Invalid padding"                                  missing or surplus "="
//   "Invalid last symbol {byte value}, offset {offset}, decoded to {value}."
//                                                      the last symbol carries bits that fall off the end
Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace kestrune::base64
