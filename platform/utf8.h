// UTF-8 checks shared by the platform code and the updater: environment values must
// be valid Unicode to be used, and some command lines replace what is not.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrune::platform {

bool is_valid_utf8(std::string_view text);

// The text with every byte that does not belong to a valid UTF-8 sequence replaced
// by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Paths as UTF-8 text and back, whatever the system's narrow code page is.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace kestrune::platform
