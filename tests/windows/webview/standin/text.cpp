/*
 * Converts strings between UTF-16 and UTF-8, hands out CoTaskMem copies and encodes bytes as
 * base64. Both conversions first ask the system for the size and then fill a string of that size;
 * `co_text` builds on `utf16`. None of these functions keeps state between calls.
 */
#include "text.h"

#include <cstring>

namespace webview2_standin {

std::string utf8(std::wstring_view text) {
    // A length of 0 is an error to the conversion call, so empty text is answered here.
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring utf16(std::string_view text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

HRESULT co_text(std::string_view text, LPWSTR* out) {
    if (!out) return E_POINTER;
    const std::wstring wide = utf16(text);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    if (!*out) return E_OUTOFMEMORY;
    // Copies the terminator too: "ok" takes 3 units, which is 6 bytes.
    std::memcpy(*out, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    return S_OK;
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Three bytes make 24 bits, cut into four 6-bit letters; missing bytes count as 0 and show
        // as '='. The single byte "M" (77) gives the indexes 19 and 16, so "TQ==". The casts keep
        // bytes above 127 from turning negative.
        const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                               (left > 1 ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                               (left > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0);
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

}  // namespace webview2_standin
