// The hidden name a file or folder is written under before it takes its final name:
// ".NAME.<16 hex digits>.part" beside it, a name no one can prepare in advance in a folder
// that others may write to.
#pragma once

#include <filesystem>

namespace kestrune::release {

std::filesystem::path temporary_beside(const std::filesystem::path& final_path);

}  // namespace kestrune::release
