// Test archives built on the spot with libarchive, so every hostile shape is in the
// test itself rather than in a binary file beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace kestrune::testing {

// One archive member. The type decides which fields count: content is used for a regular file
// only, link for a symbolic link only, and permissions for anything but a directory.
struct ZipEntry {
    std::string name;
    std::string content;
    unsigned type = AE_IFREG;  // AE_IFDIR, AE_IFLNK
    std::string link;          // the target of a symbolic link
    int permissions = 0644;
};

// Builds the archive in memory, in the order of the entries. Names are passed on without a check
// here, and repeated ones are not merged.
inline std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(writer.get());
    // Turns off the padding of the last block, so the bytes end where the zip data ends.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    archive_write_open(
        writer.get(), &bytes, nullptr,
        [](archive*, void* out, const void* data, size_t size) -> la_ssize_t {
            auto* target = static_cast<std::vector<std::uint8_t>*>(out);
            const auto* begin = static_cast<const std::uint8_t*>(data);
            target->insert(target->end(), begin, begin + size);
            // Reporting the full size tells libarchive that the whole block was taken.
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        archive_entry_set_filetype(entry.get(), item.type);
        // A directory gets 0755 whatever its permissions field says.
        archive_entry_set_perm(entry.get(), item.type == AE_IFDIR ? 0755 : item.permissions);
        if (item.type == AE_IFLNK) {
            archive_entry_set_symlink(entry.get(), item.link.c_str());
        }
        // The size belongs to the header, so it is set before the data is written; directories and
        // links carry none.
        archive_entry_set_size(entry.get(), item.type == AE_IFREG ? static_cast<la_int64_t>(item.content.size()) : 0);
        archive_write_header(writer.get(), entry.get());
        if (item.type == AE_IFREG) {
            archive_write_data(writer.get(), item.content.data(), item.content.size());
        }
    }
    // Closing writes the zip's central directory into bytes, so it has to come before the return.
    archive_write_close(writer.get());
    return bytes;
}

}  // namespace kestrune::testing
