/*
 * Loads WebView2Loader.dll, resolves the two entry points the program uses and asks one of them
 * which runtime is installed; a WebView2Loader object comes into being only when both were found.
 */
#include "src/shell/win32/webview2_loader.h"

#include <cstdio>

#include "platform/files.h"

namespace kestrune::shell::win32 {

std::string hresult_text(HRESULT result) {
    // Sixteen bytes leave room for "0x", eight digits and the terminator; E_FAIL, for instance,
    // comes out as 0x80004005.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

Result<WebView2Loader> WebView2Loader::load() {
    // Loaded once for the life of the process: the functions below stay valid.
    HMODULE module = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    if (!module) {
        return fail("WebView2Loader.dll could not be loaded from the program's folder: " +
                    platform::os_error_text(static_cast<int>(GetLastError())));
    }
    auto create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    auto version = reinterpret_cast<BrowserVersion>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!create || !version) return fail("WebView2Loader.dll lacks the functions this program needs");
    return WebView2Loader(create, version);
}

Result<std::wstring> WebView2Loader::runtime_version() const {
    LPWSTR version = nullptr;
    // The null folder asks about the installed runtime. The string that comes back is the caller's
    // to release, so both paths below end in CoTaskMemFree, the successful one after copying it.
    const HRESULT result = browser_version_(nullptr, &version);
    if (FAILED(result) || !version) {
        if (version) CoTaskMemFree(version);
        return fail("no WebView2 runtime was found (" + hresult_text(result) + ")");
    }
    std::wstring text(version);
    CoTaskMemFree(version);
    return text;
}

}  // namespace kestrune::shell::win32
