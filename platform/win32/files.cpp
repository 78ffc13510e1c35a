/*
 * Writes and holds files through Win32 handles, and turns system error codes into text. A new file
 * is written through an exclusive handle, which is then closed; a second handle opens it for
 * reading, compares the contents with the given bytes and becomes the hold the caller receives.
 * While the hold is open, its share mode refuses other openings for writing or deleting. A failure
 * after the file was created deletes it again before the error is returned.
 */
#include "platform/files.h"
#include "platform/win32/wide.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <windows.h>

namespace kestrune::platform {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

// Reads the file back through `file` and compares it with `bytes`.
Result<void> check_contents(HANDLE file, std::span<const std::uint8_t> bytes) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        return fail(os_error_text(static_cast<int>(GetLastError())));
    }
    // The loop below stops at the end of the expected bytes, so data appended to the file shows up
    // here alone.
    if (static_cast<std::uint64_t>(size.QuadPart) != bytes.size()) {
        return fail("the file was changed after it was written");
    }
    // At most 1 MiB is in memory at a time; for empty input the buffer is empty and the loop does
    // not run.
    std::vector<std::uint8_t> piece(std::min<std::size_t>(bytes.size(), 1u << 20));
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const DWORD wanted = static_cast<DWORD>(std::min(piece.size(), bytes.size() - offset));
        DWORD count = 0;
        if (!ReadFile(file, piece.data(), wanted, &count, nullptr)) {
            return fail(os_error_text(static_cast<int>(GetLastError())));
        }
        // A count of 0 is the end of the file; without this test the offset would stand still and
        // the loop never end.
        if (count == 0 || std::memcmp(piece.data(), bytes.data() + offset, count) != 0) {
            return fail("the file was changed after it was written");
        }
        offset += count;
    }
    return {};
}

Result<void> write_all(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // Share mode 0 keeps other openings out during the write, and CREATE_NEW fails on a taken name
    // instead of overwriting it.
    OwnedHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        // INVALID_HANDLE_VALUE is not null, so the owner would pass it to CloseHandle if it were
        // not released.
        file.release();
        return fail(os_error_text(static_cast<int>(GetLastError())));
    }
    DWORD error = 0;
    std::size_t written = 0;
    while (written < bytes.size()) {
        // WriteFile takes a 32-bit count, so larger input goes out in pieces of up to 1 GiB: 2.5
        // GiB takes at least three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD count = 0;
        if (!WriteFile(file.get(), bytes.data() + written, chunk, &count, nullptr)) {
            error = GetLastError();
            break;
        }
        written += count;
    }
    // Closed by hand to learn of an error at closing; an earlier write error takes precedence.
    if (!CloseHandle(file.release()) && error == 0) {
        error = GetLastError();
    }
    if (error != 0) {
        DeleteFileW(path.c_str());
        return fail(os_error_text(static_cast<int>(error)));
    }
    return {};
}

}  // namespace

std::string os_error_text(int code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast; the memory must go back through LocalFree.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
    std::wstring_view message(length != 0 ? buffer : L"", length);
    // System messages end with a line break.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.remove_suffix(1);
    }
    const std::string text = message.empty() ? "Unknown error" : narrow(message);
    return text + " (os error " + std::to_string(code) + ")";
}

Result<bool> create_new_directory(const std::filesystem::path& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) {
        return true;
    }
    const DWORD error = GetLastError();
    // A taken name is an answer, not a failure, so the caller can try another one.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        return false;
    }
    return fail(os_error_text(static_cast<int>(error)));
}

Result<WrittenFile> hold_file(const std::filesystem::path& path) {
    // Sharing reading alone also makes this opening fail while another handle has write access.
    OwnedHandle hold(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (hold.get() == INVALID_HANDLE_VALUE) {
        hold.release();
        return fail(os_error_text(static_cast<int>(GetLastError())));
    }
    return WrittenFile(std::shared_ptr<void>(hold.release(), HandleCloser{}));
}

Result<WrittenFile> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    KESTRUNE_TRY(write_all(path, bytes));
    // A file open for writing cannot be started, so the hold is a second, reading handle.
    // Between the two handles the name was briefly free; reading the file back through the
    // hold shows that what will be started is exactly what was written.
    OwnedHandle hold(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (hold.get() == INVALID_HANDLE_VALUE) {
        hold.release();
        // Saved before DeleteFileW, which can replace the thread's last error.
        const DWORD error = GetLastError();
        DeleteFileW(path.c_str());
        return fail(os_error_text(static_cast<int>(error)));
    }
    if (auto same = check_contents(hold.get(), bytes); !same) {
        // The hold does not share deletion, so it must be closed before the file can be deleted.
        hold.reset();
        DeleteFileW(path.c_str());
        return std::unexpected(same.error());
    }
    // The shared pointer takes over the handle and closes it when its last owner lets go.
    return WrittenFile(std::shared_ptr<void>(hold.release(), HandleCloser{}));
}

bool readable_by_others(const std::filesystem::path&) { return false; }

}  // namespace kestrune::platform
