// The two functions a program resolves in WebView2Loader.dll. Without KESTRUNE_WEBVIEW2_RELAY
// the stand-in answers as a machine without the runtime does (0x80070002, no version).
#include <atomic>
#include <cstdlib>
#include <string>

#include "relay_link.h"
// After windows.h, which relay_link.h brings.
#include <shellapi.h>
#include "text.h"
#include "webview.h"

namespace webview2_standin {

namespace {

// Both counters are atomic because a COM object may be released on another thread than the one
// that made it. g_created only grows, while g_live falls again, so 0 live with some created means
// that each counted object was released.
std::atomic<long> g_live{0};
std::atomic<long> g_created{0};

std::string relay_address() {
    char value[256];
    const DWORD size = GetEnvironmentVariableA("KESTRUNE_WEBVIEW2_RELAY", value, sizeof value);
    // The call returns the length without the terminator on success, 0 for an unset variable, and
    // the larger size it needs when the buffer is too small. So 255 characters fit, while 256 give
    // 257 and are treated like no address.
    return size > 0 && size < sizeof value ? std::string(value, size) : std::string();
}

void report_objects(long live) {
    // Changes made before there is a link are counted but not reported; the next report carries
    // totals that include them.
    if (auto* link = RelayLink::current())
        link->send({{"op", "objects"}, {"live", live}, {"created", g_created.load()}});
}

nlohmann::json arguments() {
    nlohmann::json list = nlohmann::json::array();
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; argv && i < count; ++i) list.push_back(utf8(argv[i]));
    // The array and its strings are one block, freed by this single call.
    if (argv) LocalFree(argv);
    return list;
}

}  // namespace

void object_created() {
    ++g_created;
    report_objects(++g_live);
}

void object_destroyed() { report_objects(--g_live); }

}  // namespace webview2_standin

using namespace webview2_standin;

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (!handler) return E_POINTER;
    // The objects are single-threaded and need a single-threaded apartment.
    APTTYPE apartment;
    APTTYPEQUALIFIER qualifier;
    if (FAILED(CoGetApartmentType(&apartment, &qualifier))) return CO_E_NOTINITIALIZED;
    if (apartment != APTTYPE_STA && apartment != APTTYPE_MAINSTA) return RPC_E_CHANGED_MODE;
    const std::string address = relay_address();
    if (address.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // An existing link makes this succeed at once, so a second environment shares it.
    if (const HRESULT connected = RelayLink::connect(address); FAILED(connected)) return connected;
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    RelayLink::current()->send({{"op", "hello"},
                                {"pid", GetCurrentProcessId()},
                                {"program", utf8(std::wstring_view(program, length))},
                                {"commandLine", utf8(GetCommandLineW())},
                                {"arguments", arguments()},
                                {"userDataFolder", user_data_folder ? utf8(user_data_folder) : ""}});
    Held<Environment> environment(new Environment(), false);
    // The completion handler runs later, from the caller's message loop, not inside this call.
    // Until then the task owns a reference to the handler and one to the environment.
    RelayLink::current()->post(
        [environment, held = Held(handler)] { held->Invoke(S_OK, environment.get()); });
    return S_OK;
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    if (!version) return E_POINTER;
    *version = nullptr;
    if (relay_address().empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return co_text(kStandInVersion, version);
}
