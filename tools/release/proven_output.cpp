/*
 * Streams a download into a temporary file and gives it the output's name at the end. The order is
 * create(), write() for the ranges as they arrive, restart() when the bytes must begin again, and
 * keep() last. Errors from the part file are reported under the path the caller gave, not the
 * temporary name.
 */
#include "tools/release/proven_output.h"

#include "platform/utf8.h"
#include "tools/release/temporary_name.h"

#include <filesystem>
#include <utility>

namespace kestrune::release {

ProvenOutput::ProvenOutput(std::string path, platform::PartFile file) : path_(std::move(path)), file_(std::move(file)) {}

Result<ProvenOutput> ProvenOutput::create(const std::string& path) {
    const std::filesystem::path output = platform::path_from_utf8(path);
    auto file = platform::PartFile::create(temporary_beside(output));
    if (!file) return fail("cannot write `" + path + "`: " + file.error().text);
    return ProvenOutput(path, std::move(*file));
}

Result<void> ProvenOutput::cannot_write(const Error& error) const {
    return fail("cannot write `" + path_ + "`: " + error.text);
}

Result<void> ProvenOutput::write(std::span<const std::uint8_t> range) {
    // `file_` is empty after a restart() that could not create its new file; no underlying error
    // is at hand then, so the message names only the path.
    if (!file_) return fail("cannot write `" + path_ + "`");
    if (auto written = file_->write(range); !written) return cannot_write(written.error());
    return {};
}

Result<void> ProvenOutput::restart() {
    // The old file goes first: only one temporary file at a time is removed on an interrupt.
    file_.reset();
    auto file = platform::PartFile::create(temporary_beside(platform::path_from_utf8(path_)));
    if (!file) return cannot_write(file.error());
    file_.emplace(std::move(*file));
    return {};
}

Result<void> ProvenOutput::keep() {
    if (!file_) return fail("cannot write `" + path_ + "`");
    if (auto finished = file_->finish_as(platform::path_from_utf8(path_)); !finished) {
        return cannot_write(finished.error());
    }
    return {};
}

}  // namespace kestrune::release
