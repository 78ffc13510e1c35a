// Windows only: how another program's attempt to open a file fares, for tests of the sharing
// a file is held with.
#pragma once

#include <filesystem>

#include <windows.h>

namespace kestrune::testing {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The error of opening the existing file as asked, or 0 when it opened.
inline DWORD open_error(const std::filesystem::path& path, DWORD access, DWORD share = kShareAll) {
    HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(file);
    return 0;
}

}  // namespace kestrune::testing
