// Strings between the program (UTF-16, CoTaskMem for returned strings) and the relay (UTF-8).
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

#include <objbase.h>

namespace webview2_standin {

std::string utf8(std::wstring_view text);
std::wstring utf16(std::string_view text);
// A copy the caller frees with CoTaskMemFree, as every string WebView2 returns.
HRESULT co_text(std::string_view text, LPWSTR* out);
std::string base64(std::string_view bytes);

}  // namespace webview2_standin
