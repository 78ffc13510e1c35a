#include "tools/release/proven_output.h"

#include "platform/utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

namespace kestrune::release {
namespace {

// ".NAME.<16 hex digits>.part" beside the output: hidden, and a name no one can prepare in
// advance in a folder that others may write to.
std::filesystem::path temporary_beside(const std::filesystem::path& output) {
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) ^ random();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tag));
    std::filesystem::path name = ".";
    name += output.filename();
    name += std::string(".") + hex + ".part";
    return output.parent_path() / name;
}

}  // namespace

ProvenOutput::ProvenOutput(std::string path, std::filesystem::path temporary)
    : path_(std::move(path)), temporary_(std::move(temporary)) {}

ProvenOutput::ProvenOutput(ProvenOutput&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::exchange(other.temporary_, {})), file_(std::move(other.file_)) {}

ProvenOutput::~ProvenOutput() {
    if (temporary_.empty()) return;
    file_.close();
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

Result<ProvenOutput> ProvenOutput::create(const std::string& path) {
    ProvenOutput output(path, temporary_beside(platform::path_from_utf8(path)));
    output.file_.open(output.temporary_, std::ios::binary | std::ios::trunc);
    if (!output.file_) {
        const int code = errno;
        output.temporary_.clear();  // nothing was created
        return fail("cannot write `" + path + "`: " + std::strerror(code));
    }
    return output;
}

Result<void> ProvenOutput::cannot_write() const { return fail("cannot write `" + path_ + "`: " + std::strerror(errno)); }

Result<void> ProvenOutput::write(std::span<const std::uint8_t> range) {
    file_.write(reinterpret_cast<const char*>(range.data()), static_cast<std::streamsize>(range.size()));
    if (!file_) return cannot_write();
    return {};
}

Result<void> ProvenOutput::keep() {
    file_.close();
    if (!file_) return cannot_write();
    std::error_code error;
    std::filesystem::rename(temporary_, platform::path_from_utf8(path_), error);
    if (error) return fail("cannot write `" + path_ + "`: " + error.message());
    temporary_.clear();
    return {};
}

}  // namespace kestrune::release
