// The environment, the controller, the web view and its settings of the stand-in: the program's
// calls become messages to the relay, and the relay's reports become the events the program
// registered for, raised on the UI thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "counted.h"
#include "webview2_defaults.h"

namespace webview2_standin {

// Every property is a name in one map, and the view reaches this object through its settings_
// field. An accessor adds nothing but that name, so a getter, its setter and the entry in values_
// have to spell it alike. The names are plain strings, and the compiler cannot catch a mismatch.
class Settings final : public Counted<ICoreWebView2SettingsDefaults> {
public:
    Settings() : Counted(IID_ICoreWebView2Settings) {}
    HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) override { return get("IsScriptEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) override { return put("IsScriptEnabled", value); }
    HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) override { return get("IsWebMessageEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override { return put("IsWebMessageEnabled", value); }
    HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) override {
        return get("AreDefaultScriptDialogsEnabled", value);
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) override {
        return put("AreDefaultScriptDialogsEnabled", value);
    }
    HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) override { return get("IsStatusBarEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return put("IsStatusBarEnabled", value); }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) override { return get("AreDevToolsEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { return put("AreDevToolsEnabled", value); }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) override {
        return get("AreDefaultContextMenusEnabled", value);
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
        return put("AreDefaultContextMenusEnabled", value);
    }
    HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) override { return get("AreHostObjectsAllowed", value); }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override { return put("AreHostObjectsAllowed", value); }
    HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) override { return get("IsZoomControlEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override { return put("IsZoomControlEnabled", value); }
    HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) override {
        return get("IsBuiltInErrorPageEnabled", value);
    }
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) override {
        return put("IsBuiltInErrorPageEnabled", value);
    }

    // at() reads without inserting, which a const method needs, and throws std::out_of_range for a
    // name the map lacks. The key therefore has to stay in the initialiser of values_ under
    // exactly this spelling.
    bool web_messages_enabled() const { return values_.at("IsWebMessageEnabled"); }

private:
    // Being const, this cannot add a missing name to the map the way operator[] would.
    HRESULT get(const char* name, BOOL* value) const;
    // BOOL is an int while the map holds bool, so a value such as 2 can only be stored as true,
    // and the number itself is lost.
    HRESULT put(const char* name, BOOL value);
    // The runtime's defaults: every one of these is on until the program turns it off.
    std::map<std::string, bool> values_{
        {"IsScriptEnabled", true},        {"IsWebMessageEnabled", true}, {"AreDefaultScriptDialogsEnabled", true},
        {"IsStatusBarEnabled", true},     {"AreDevToolsEnabled", true},  {"AreDefaultContextMenusEnabled", true},
        {"AreHostObjectsAllowed", true},  {"IsZoomControlEnabled", true}, {"IsBuiltInErrorPageEnabled", true}};
};

class WebView final : public Counted<ICoreWebView2Defaults> {
public:
    WebView();
    ~WebView() override;

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    // By WebView2 convention the caller owns the returned string and frees it with CoTaskMemFree.
    // source_ is a narrow string, so it has to be converted to wide characters on the way out.
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
    // Frame navigations use the same handler interface as top-level ones, so only the choice of
    // list keeps the two events apart. Passing the wrong list would still compile.
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                          EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                 EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
    // The const on these by-value parameters is not part of the signature, so the override still
    // matches. WebView declares no field for filters.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                            const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    // The outcome arrives through the handler, separately from the HRESULT this call returns.
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;

    // From the relay, on the UI thread.
    void receive(const nlohmann::json& message);
    // The controller's Close: handlers go, the page closes, events stop.
    void close();

private:
    // INT64 is the type of the value inside an EventRegistrationToken. Adding or removing an entry
    // can invalidate iterators into the vector, which matters when a handler registers or
    // unregisters another while an event is being raised.
    template <class Handler>
    using Handlers = std::vector<std::pair<INT64, Held<Handler>>>;
    // Handler is fixed by both the list and the pointer, so a handler of another interface does
    // not compile.
    template <class Handler>
    HRESULT add(Handlers<Handler>& list, Handler* handler, EventRegistrationToken* token);
    // Only the list fixes the type here. A token carries no trace of its event, so the compiler
    // accepts one that came from another list.
    template <class Handler>
    HRESULT remove(Handlers<Handler>& list, EventRegistrationToken token);

    // These five methods stand against six handler lists, since frame navigations have a list but
    // no method of their own.
    void web_resource_requested(const nlohmann::json& message);
    void navigation_starting(const nlohmann::json& message);
    void new_window_requested(const nlohmann::json& message);
    void content_loading(const nlohmann::json& message);
    void web_message_received(const nlohmann::json& message);

    // Held as the concrete class because web_messages_enabled() is not part of
    // ICoreWebView2Settings.
    Held<Settings> settings_;
    std::string source_ = "about:blank";
    // A post made at count 3, for example, can be told apart from the document that brings the
    // count to 4.
    std::uint64_t documents_ = 0;  // ContentLoading events raised: which document a post was meant for
    // COM references can keep the view alive after it is closed, so being closed needs a state of
    // its own.
    bool closed_ = false;
    // One counter for the whole view, not one for each list. Counting up from 1 leaves out 0, the
    // value of a zero-initialised token.
    INT64 next_token_ = 1;
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_, frame_navigation_starting_;
    Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
};

class Controller final : public Counted<ICoreWebView2ControllerDefaults> {
public:
    explicit Controller(HWND parent);

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
    // A RECT holds edges, not a size: {10, 20, 110, 70} is 100 wide and 50 high.
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override;

    // Gives the concrete class, so that receive() and close(), which ICoreWebView2 lacks, can be
    // called.
    WebView* web_view() const { return webview_.get(); }

private:
    HWND parent_;
    Held<WebView> webview_;
    // The braces zero all four edges; without them a RECT member could start with indeterminate
    // values.
    RECT bounds_{};
    bool visible_ = true;
    // Separate from the view's own flag, because controller and view are counted separately and
    // the program may hold either one.
    bool closed_ = false;
};

class Environment final : public Counted<ICoreWebView2EnvironmentDefaults> {
public:
    Environment() : Counted(IID_ICoreWebView2Environment) {}
    // The controller is delivered to the handler, not through an out parameter, so the returned
    // HRESULT does not carry it.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    // Unlike controller creation, this hands its result back directly through the last parameter.
    // All headers come in one string.
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;

private:
    // A flag rather than a Held pointer, so the environment does not keep a controller or view
    // alive through it.
    bool has_view_ = false;
};

// What GetAvailableCoreWebView2BrowserVersionString reports.
inline constexpr char kStandInVersion[] = "0.0.0.0 stand-in (Chromium through a relay)";

}  // namespace webview2_standin
