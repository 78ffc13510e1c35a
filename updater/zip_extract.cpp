#include "updater/zip_extract.h"

#include "platform/files.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <archive.h>
#include <archive_entry.h>

namespace kestrune::updater {

namespace {

struct ReadDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriteDeleter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;
using Writer = std::unique_ptr<archive, WriteDeleter>;

std::string archive_message(archive* handle) {
    const char* message = archive_error_string(handle);
    return message != nullptr ? message : "unreadable ZIP archive";
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// An archive path that stays below the directory it is extracted into: relative, no
// drive letter, no ".." step. Backslashes count as separators because Windows takes
// them as such.
bool stays_inside(std::string_view path) {
    if (path.empty() || is_separator(path.front())) {
        return false;
    }
    if (path.size() >= 2 && path[1] == ':') {
        return false;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) {
            ++end;
        }
        if (path.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Windows opens these names as devices in any folder and with any extension ("nul.txt"),
// ignoring trailing spaces and dots.
bool windows_device_name(std::string_view step) {
    step = step.substr(0, step.find('.'));
    while (step.ends_with(' ')) step.remove_suffix(1);
    static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const auto device : kDevices) {
        if (iequals(step, device)) return true;
    }
    if (step.size() < 4 || !(iequals(step.substr(0, 3), "COM") || iequals(step.substr(0, 3), "LPT"))) return false;
    const std::string_view number = step.substr(3);
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\u00b9" ||
           number == "\u00b2" || number == "\u00b3";
}

// Why a relative archive path cannot be written as itself on Windows, if it cannot: a
// colon names an alternate data stream of the file before it.
std::optional<std::string_view> windows_fault(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        const std::string_view step = path.substr(start, end - start);
        if (step.find(':') != std::string_view::npos) return "holds `:`, which Windows reads as a stream";
        if (windows_device_name(step)) return "is a Windows device name";
        start = end + 1;
    }
    return std::nullopt;
}

std::string refusal(std::string_view name, std::string_view reason) {
    return "refused archive entry \"" + std::string(name) + "\": " + std::string(reason);
}

// Names as the reader gives them and destinations as the writer takes them: UTF-16
// paths on Windows, the archive's own bytes elsewhere.
#ifdef _WIN32
const char* entry_name(archive_entry* entry) { return archive_entry_pathname_utf8(entry); }
const char* entry_symlink(archive_entry* entry) { return archive_entry_symlink_utf8(entry); }
const char* entry_hardlink(archive_entry* entry) { return archive_entry_hardlink_utf8(entry); }
void set_destination(archive_entry* entry, const std::filesystem::path& path) {
    archive_entry_copy_pathname_w(entry, path.c_str());
}
void set_hardlink(archive_entry* entry, const std::filesystem::path& path) {
    archive_entry_copy_hardlink_w(entry, path.c_str());
}
#else
const char* entry_name(archive_entry* entry) { return archive_entry_pathname(entry); }
const char* entry_symlink(archive_entry* entry) { return archive_entry_symlink(entry); }
const char* entry_hardlink(archive_entry* entry) { return archive_entry_hardlink(entry); }
void set_destination(archive_entry* entry, const std::filesystem::path& path) {
    archive_entry_copy_pathname(entry, path.c_str());
}
void set_hardlink(archive_entry* entry, const std::filesystem::path& path) {
    archive_entry_copy_hardlink(entry, path.c_str());
}
#endif

std::string too_large(const ExtractLimits& limits) {
    return "the archive unpacks to more than " + std::to_string(limits.max_total_bytes) + " bytes";
}

struct Extraction {
    Reader reader;  // of the archive in memory
    Writer writer;  // to the disk
};

Result<Extraction> open_archive(std::span<const std::uint8_t> bytes) {
    Reader reader(archive_read_new());
    Writer writer(archive_write_disk_new());
    if (!reader || !writer) {
        return fail("the system is out of memory or resources");
    }
    archive_read_support_format_zip(reader.get());
    // Absolute entry paths are refused before the destination is put in front of them,
    // which is why ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS cannot be used here.
    archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return fail(archive_message(reader.get()));
    }
    return Extraction{std::move(reader), std::move(writer)};
}

// Refuses an entry whose path or link would lead outside `root`, or that Windows could not
// write as itself; otherwise points the entry (and a hard link's target) at its place under
// `root`.
Result<void> admit_entry(archive_entry* entry, const std::filesystem::path& root) {
    const char* raw_name = entry_name(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    if (!stays_inside(name)) {
        return fail(refusal(name, "its path leads outside the destination"));
    }
    // Refused on every system, so that an archive behaves the same wherever it is tried.
    if (const auto fault = windows_fault(name)) return fail(refusal(name, "its name " + std::string(*fault)));
    if (archive_entry_filetype(entry) == AE_IFLNK) {
        // A link is only followed after extraction (when the installer is started),
        // so its target must stay inside too. Without ".." a relative target can
        // only lead further down, whatever other links it passes.
        const char* target = entry_symlink(entry);
        if (target == nullptr || !stays_inside(target)) {
            return fail(refusal(name, "its link points outside the destination"));
        }
        if (const auto fault = windows_fault(target)) {
            return fail(refusal(name, "its link target " + std::string(*fault)));
        }
    }
    if (const char* link = entry_hardlink(entry); link != nullptr) {
        if (!stays_inside(link)) {
            return fail(refusal(name, "its link points outside the destination"));
        }
        set_hardlink(entry, root / platform::path_from_utf8(link));
    }
    set_destination(entry, root / platform::path_from_utf8(name));
    return {};
}

// Writes the entry the reader stands at, adding its bytes to `total` and stopping where they
// would pass the limit.
Result<void> write_entry(Extraction& extraction, archive_entry* entry, const ExtractLimits& limits,
                         std::uint64_t& total) {
    archive* reader = extraction.reader.get();
    archive* writer = extraction.writer.get();
    // The declared size is checked before the file exists, since the writer gives
    // every file its declared size when the entry is closed.
    if (archive_entry_size_is_set(entry) &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_total_bytes - total) {
        return fail(too_large(limits));
    }

    if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
        return fail(archive_message(writer));
    }
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(reader, &block, &size, &offset);
        if (read == ARCHIVE_EOF) {
            break;
        }
        if (read < ARCHIVE_WARN) {
            return fail(archive_message(reader));
        }
        if (size > limits.max_total_bytes - total) {
            return fail(too_large(limits));
        }
        total += size;
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
            return fail(archive_message(writer));
        }
    }
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN) {
        return fail(archive_message(writer));
    }
    return {};
}

}  // namespace

Result<void> extract_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& directory,
                         const ExtractLimits& limits) {
    // The secure-extraction checks look at every step of the full path, so the
    // destination itself must be free of links and "..".
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(directory, error);
    if (error) {
        return fail(platform::os_error_text(error.value()));
    }
    auto extraction = KESTRUNE_TRY(open_archive(bytes));

    std::uint64_t entries = 0;
    std::uint64_t total = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(extraction.reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status < ARCHIVE_WARN) {
            return fail(archive_message(extraction.reader.get()));
        }
        if (++entries > limits.max_entries) {
            return fail("the archive holds more than " + std::to_string(limits.max_entries) + " entries");
        }
        KESTRUNE_TRY(admit_entry(entry, root));
        KESTRUNE_TRY(write_entry(extraction, entry, limits, total));
    }
    if (archive_write_close(extraction.writer.get()) < ARCHIVE_WARN) {
        return fail(archive_message(extraction.writer.get()));
    }
    return {};
}

}  // namespace kestrune::updater
