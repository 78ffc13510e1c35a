// Turns the interface's build output folder into the C++ source of the embedded asset
// table: every file brotli-compressed under its "/"-rooted key, a perfect hash over the
// keys, and the script-hash sources the served documents' policy must admit.
#pragma once

#include "lib/error.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::asset_table {

struct DistFile {
    std::string key;  // "/assets/index-….js"
    std::string bytes;
};

struct ScriptElement {
    std::map<std::string, std::string> attributes;  // names in lower case
    std::string text;                               // raw text between the tags
};

// Every regular file below `dist`, ordered by key.
Result<std::vector<DistFile>> read_dist(const std::filesystem::path& dist);

// One brotli stream, quality 11, declaring a 22-bit window.
Result<std::string> compress(std::string_view bytes);

// 'sha256-<standard Base64 of the SHA-256 digest>', apostrophes included.
std::string sha256_source(std::string_view bytes);

// The <script> elements of an HTML document, skipping comments.
std::vector<ScriptElement> script_elements(std::string_view html);

// The C++ source defining `kestrune::assets::embedded_asset_table()` for these files.
Result<std::string> generate(const std::vector<DistFile>& files);

}  // namespace kestrune::asset_table
