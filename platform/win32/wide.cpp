/*
 * Converts between UTF-8 and UTF-16, calling the Windows function once for the size and once for
 * the text, and checks UTF-16 for unpaired surrogates.
 */
#include "platform/win32/wide.h"

#include <windows.h>

namespace kestrune::platform {

std::wstring widen(std::string_view text) {
    // A zero length is an error to MultiByteToWideChar, so empty text never reaches it.
    if (text.empty()) {
        return {};
    }
    // With an explicit length the size counts no terminating null, so the result has exactly the
    // converted units.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

bool is_valid_utf16(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // D83D DE00 is a valid pair and both units are consumed; D83D at the end or before
            // 0041 fails.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace kestrune::platform
