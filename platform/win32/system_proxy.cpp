#include "platform/system_proxy.h"

#include <memory>
#include <string>

#include <windows.h>
#include <winhttp.h>

#include "lib/url.h"
#include "platform/win32/wide.h"

namespace kestrune::platform {

namespace {

struct GlobalText {
    wchar_t* text = nullptr;
    ~GlobalText() {
        if (text) GlobalFree(text);
    }
    std::string utf8() const { return text ? narrow(text) : std::string(); }
};

struct InternetCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};

struct ProxyChoice {
    bool direct = false;  // the configuration says: no proxy for this URL
    std::string list;
    std::string bypass;
};

// Automatic configuration (WPAD or a script address), as WinHTTP evaluates it for the URL. Only
// its answer counts when it names a proxy or says to go direct; a script that cannot be found or
// run leaves the decision to the fixed settings.
std::optional<ProxyChoice> automatic_proxy(const std::wstring& url, bool detect, const wchar_t* script) {
    std::unique_ptr<void, InternetCloser> session(
        WinHttpOpen(L"Kestrune", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return std::nullopt;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (script) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script;
    }
    if (detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info)) return std::nullopt;
    GlobalText proxy{info.lpszProxy}, bypass{info.lpszProxyBypass};
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && proxy.text) {
        return ProxyChoice{false, proxy.utf8(), bypass.utf8()};
    }
    return ProxyChoice{true, {}, {}};
}

}  // namespace

std::optional<std::string> system_proxy(std::string_view url) {
    auto parsed = url::parse(url);
    if (!parsed || !parsed->host) return std::nullopt;

    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) return std::nullopt;
    GlobalText script{settings.lpszAutoConfigUrl}, fixed{settings.lpszProxy}, fixed_bypass{settings.lpszProxyBypass};

    ProxyChoice choice{false, fixed.utf8(), fixed_bypass.utf8()};
    if (settings.fAutoDetect || script.text) {
        if (auto automatic = automatic_proxy(widen(url), settings.fAutoDetect, script.text)) choice = *automatic;
    }
    if (choice.direct || choice.list.empty()) return std::nullopt;

    std::string host = *parsed->host;
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    if (bypasses_proxy(choice.bypass, host)) return std::nullopt;
    return proxy_for_scheme(choice.list, parsed->scheme);
}

}  // namespace kestrune::platform
