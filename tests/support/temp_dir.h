// A fresh directory under the system's temporary directory, removed with its
// contents when the owner goes away.
#pragma once

#include <filesystem>
#include <string>

namespace kestrune::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A file's whole contents as bytes; empty where it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace kestrune::testing
