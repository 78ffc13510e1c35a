// WebView2Loader.dll, loaded from the program's own folder only (never from the search path,
// where anything could stand in for it) and used through GetProcAddress, so the program
// needs no import library from another compiler.
#pragma once

#include <string>

#include <windows.h>

#include "WebView2.h"
#include "lib/error.h"

namespace kestrune::shell::win32 {

class WebView2Loader {
public:
    using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

    // The loader beside the program; the failure names what was missing.
    static Result<WebView2Loader> load();

    // The installed runtime's version, or why there is none.
    Result<std::wstring> runtime_version() const;
    CreateEnvironment create_environment() const { return create_environment_; }

private:
    WebView2Loader(CreateEnvironment create, BrowserVersion version)
        : create_environment_(create), browser_version_(version) {}

    CreateEnvironment create_environment_;
    BrowserVersion browser_version_;
};

// "0x80070002": how a failed HRESULT is written in messages.
std::string hresult_text(HRESULT result);

}  // namespace kestrune::shell::win32
