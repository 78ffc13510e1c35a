// UTF-8 inside the program, UTF-16 at the Windows API: conversions for the boundary.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::platform {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

// Whether the text is well-formed UTF-16 (every surrogate paired).
bool is_valid_utf16(std::wstring_view text);

}  // namespace kestrune::platform
