/*
 * Creates directories and files through POSIX calls that fail on a taken name, and turns errno
 * into the shared error text.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::platform {

std::string os_error_text(int code) {
    char buffer[256];
    // The GNU strerror_r returns the message, which need not be in the buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

Result<bool> create_new_directory(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    return fail(os_error_text(errno));
}

Result<WrittenFile> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // O_EXCL makes the existence check and the creation one step, and also refuses a symbolic link
    // at that name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) {
        return fail(os_error_text(errno));
    }
    int error = 0;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved at once, because close and unlink below may overwrite errno.
            error = errno;
            break;
        }
        // A write may take only part of the bytes; the loop continues from there.
        written += static_cast<std::size_t>(n);
    }
    // An earlier write error wins over one from close, being the cause.
    if (::close(fd) != 0 && error == 0 && errno != EINTR) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(path.c_str());
        return fail(os_error_text(error));
    }
    return WrittenFile{};
}

Result<WrittenFile> hold_file(const std::filesystem::path&) {
    return WrittenFile{};
}

bool readable_by_others(const std::filesystem::path& path) {
    struct stat info {};
    // A failed stat, such as for a missing file, also gives false.
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace kestrune::platform
