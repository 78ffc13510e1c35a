/*
 * Plays the browser's objects by passing messages: calls from the program become JSON for the
 * relay, and the relay's messages become events for the program's handlers. The environment makes
 * a controller, which makes the web view, which installs itself as the link's receiver; the link
 * must therefore be connected first. `receive` sorts each message by its op to a method that
 * builds the event's arguments, invokes the handlers in order of registration and, for events that
 * can be answered, replies under the same id. Closing the controller closes the web view and drops
 * its handlers.
 */
#include "webview.h"

#include "event_args.h"
#include "relay_link.h"
#include "text.h"

namespace webview2_standin {

namespace {

void send(nlohmann::json message) {
    if (auto* link = RelayLink::current()) link->send(message);
}

// Closed objects fail every call, as the runtime's do after Close.
constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Returns from the enclosing method, so it belongs ahead of any change of state. It relies on the
// link being there, which holds because the environment is made only after connecting.
#define STANDIN_UI_THREAD_ONLY(method) \
    if (!RelayLink::current()->on_ui_thread(method)) return RPC_E_WRONG_THREAD

}  // namespace

// {5B1C2C9E-7E43-4C55-9B8A-3F0E1D6A2B71}: private to the stand-in.
const IID WebResourceResponse::kSelf{0x5b1c2c9e, 0x7e43, 0x4c55, {0x9b, 0x8a, 0x3f, 0x0e, 0x1d, 0x6a, 0x2b, 0x71}};

std::string WebResourceResponse::body() const {
    std::string bytes;
    if (!content_) return bytes;
    char buffer[65536];
    for (;;) {
        ULONG got = 0;
        const HRESULT result = content_->Read(buffer, sizeof buffer, &got);
        bytes.append(buffer, got);
        // A short read is not the end, since a stream may deliver its bytes in pieces; only 0
        // bytes or a failure stops the loop. Bytes that came with a failing read are kept.
        if (FAILED(result) || got == 0) break;
    }
    return bytes;
}

HRESULT Settings::get(const char* name, BOOL* value) const { return put_bool(value, values_.at(name)); }

HRESULT Settings::put(const char* name, BOOL value) {
    values_[name] = value != FALSE;
    send({{"op", "setting"}, {"name", name}, {"value", value != FALSE}});
    return S_OK;
}

WebView::WebView() : Counted(IID_ICoreWebView2), settings_(new Settings(), false) {
    // The receiver keeps a plain pointer, as a counted reference would keep the web view alive for
    // good. The link has one receiver slot, so a further web view would take the messages over.
    RelayLink::current()->set_receiver([this](const nlohmann::json& message) { receive(message); });
}

// Takes the pointer back before the object is gone; messages that run later find no receiver and
// are dropped.
WebView::~WebView() { RelayLink::current()->set_receiver(nullptr); }

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
    if (!settings) return E_POINTER;
    *settings = settings_.get();
    settings_->AddRef();
    return S_OK;
}

// Gives the address the relay last reported, not the one last passed to Navigate.
HRESULT WebView::get_Source(LPWSTR* uri) {
    STANDIN_UI_THREAD_ONLY("WebView::get_Source"); return co_text(source_, uri); }

HRESULT WebView::Navigate(LPCWSTR uri) {
    STANDIN_UI_THREAD_ONLY("WebView::Navigate");
    if (closed_) return kClosed;
    if (!uri) return E_INVALIDARG;
    send({{"op", "navigate"}, {"uri", utf8(uri)}});
    return S_OK;
}

template <class Handler>
HRESULT WebView::add(Handlers<Handler>& list, Handler* handler, EventRegistrationToken* token) {
    STANDIN_UI_THREAD_ONLY("WebView::add_*");
    if (!handler || !token) return E_POINTER;
    if (closed_) return kClosed;
    // One counter serves the whole web view, so a token stands for a single registration across
    // the event lists, and passing it to another event's remove matches nothing.
    token->value = next_token_++;
    list.emplace_back(token->value, Held<Handler>(handler));
    return S_OK;
}

template <class Handler>
HRESULT WebView::remove(Handlers<Handler>& list, EventRegistrationToken token) {
    // An unknown or already removed token erases nothing and still gives S_OK.
    std::erase_if(list, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
}

HRESULT WebView::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                        EventRegistrationToken* token) {
    return add(navigation_starting_, handler, token);
}
HRESULT WebView::remove_NavigationStarting(EventRegistrationToken token) { return remove(navigation_starting_, token); }
HRESULT WebView::add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                             EventRegistrationToken* token) {
    return add(frame_navigation_starting_, handler, token);
}
HRESULT WebView::remove_FrameNavigationStarting(EventRegistrationToken token) {
    return remove(frame_navigation_starting_, token);
}
HRESULT WebView::add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler, EventRegistrationToken* token) {
    return add(content_loading_, handler, token);
}
HRESULT WebView::remove_ContentLoading(EventRegistrationToken token) { return remove(content_loading_, token); }
HRESULT WebView::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                        EventRegistrationToken* token) {
    return add(web_message_received_, handler, token);
}
HRESULT WebView::remove_WebMessageReceived(EventRegistrationToken token) { return remove(web_message_received_, token); }
HRESULT WebView::add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                        EventRegistrationToken* token) {
    return add(new_window_requested_, handler, token);
}
HRESULT WebView::remove_NewWindowRequested(EventRegistrationToken token) { return remove(new_window_requested_, token); }
HRESULT WebView::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                          EventRegistrationToken* token) {
    return add(web_resource_requested_, handler, token);
}
HRESULT WebView::remove_WebResourceRequested(EventRegistrationToken token) {
    return remove(web_resource_requested_, token);
}

HRESULT WebView::AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    STANDIN_UI_THREAD_ONLY("WebView::AddWebResourceRequestedFilter");
    if (closed_) return kClosed;
    // A null filter is an empty one, which matches nothing; the relay matches the wildcard.
    send({{"op", "filter"}, {"uri", uri ? utf8(uri) : ""}, {"context", static_cast<int>(context)}});
    return S_OK;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    if (closed_) return kClosed;
    if (!script) return E_INVALIDARG;
    static int next_id = 1;
    const std::string id = std::to_string(next_id++);
    send({{"op", "initScript"}, {"id", id}, {"source", utf8(script)}});
    if (handler) {
        // The handler is called later, from the message loop, with the same id the relay got. The
        // temporary UTF-16 string lasts until Invoke returns, so a handler that needs the id
        // afterwards must copy it.
        RelayLink::current()->post([held = Held(handler), id] { held->Invoke(S_OK, utf16(id).c_str()); });
    }
    return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
    STANDIN_UI_THREAD_ONLY("WebView::PostWebMessageAsJson");
    if (closed_) return kClosed;
    if (!json) return E_INVALIDARG;
    const std::string text = utf8(json);
    // Tested before the setting, so malformed JSON fails even while web messages are off.
    if (!nlohmann::json::accept(text)) return E_INVALIDARG;
    if (!settings_->web_messages_enabled()) return S_OK;  // not sent, as documented
    // The relay drops it if another document has started meanwhile.
    send({{"op", "post"}, {"json", text}, {"document", documents_}});
    return S_OK;
}

void WebView::close() {
    if (closed_) return;
    // Set before the lists are cleared: letting go of a handler can run program code, and a call
    // coming back from there must find the object closed.
    closed_ = true;
    // Dropping the handlers also breaks reference cycles in which a handler holds the web view.
    navigation_starting_.clear();
    frame_navigation_starting_.clear();
    content_loading_.clear();
    web_message_received_.clear();
    new_window_requested_.clear();
    web_resource_requested_.clear();
    send({{"op", "close"}});
}

void WebView::receive(const nlohmann::json& message) {
    const Held<WebView> self(this);  // a handler may let go of the program's last reference
    const std::string op = message.value("op", "");
    // The first three kinds are answered under their id, even when no handler is registered, for
    // example after close. The others get no reply, and an op not named here is ignored.
    if (op == "request") return web_resource_requested(message);
    if (op == "navigationStarting") return navigation_starting(message);
    if (op == "newWindow") return new_window_requested(message);
    if (op == "contentLoading") return content_loading(message);
    if (op == "message") return web_message_received(message);
    if (op == "source") source_ = message.value("uri", "");
}

void WebView::web_resource_requested(const nlohmann::json& message) {
    // The response starts as null and stays so if no handler sets one. The id is required: `at`
    // throws without it.
    nlohmann::json reply{{"op", "reply"}, {"id", message.at("id")}, {"response", nullptr}};
    Held<WebResourceRequestedArgs> args(
        new WebResourceRequestedArgs(message.value("uri", ""), message.value("method", "GET"),
                                     static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(message.value("context", 0))),
        false);
    for (auto [token, handler] : web_resource_requested_) handler->Invoke(this, args.get());
    WebResourceResponse* response = nullptr;
    // A program could put a COM object of its own class here. Only one that answers to kSelf has
    // the parts read below; with another the reply's response stays null.
    if (args->response() &&
        SUCCEEDED(args->response()->QueryInterface(WebResourceResponse::kSelf, reinterpret_cast<void**>(&response)))) {
        // Content may be any bytes, while JSON text has to be UTF-8, so the body travels as
        // base64. Building it reads the stream to its end.
        reply["response"] = {{"status", response->status()},
                             {"reason", response->reason()},
                             {"headers", response->headers()},
                             {"body", base64(response->body())}};
        // Gives back the reference from QueryInterface; `args` still holds its own.
        response->Release();
    }
    send(reply);
}

void WebView::navigation_starting(const nlohmann::json& message) {
    Held<NavigationStartingArgs> args(new NavigationStartingArgs(message.value("uri", ""),
                                                                 message.value("userInitiated", false),
                                                                 message.value("redirected", false),
                                                                 message.value("navigationId", 0ULL)),
                                      false);
    // The page and its frames have separate handler lists but share the kind of arguments and the
    // reply.
    auto& handlers = message.value("frame", false) ? frame_navigation_starting_ : navigation_starting_;
    for (auto [token, handler] : handlers) handler->Invoke(this, args.get());
    send({{"op", "reply"}, {"id", message.at("id")}, {"cancel", args->cancelled()}});
}

void WebView::new_window_requested(const nlohmann::json& message) {
    Held<NewWindowRequestedArgs> args(
        new NewWindowRequestedArgs(message.value("uri", ""), message.value("userInitiated", false)), false);
    for (auto [token, handler] : new_window_requested_) handler->Invoke(this, args.get());
    send({{"op", "reply"}, {"id", message.at("id")}, {"handled", args->handled()}});
}

void WebView::content_loading(const nlohmann::json& message) {
    // Counted before the handlers run, so that a message posted from one of them is stamped with
    // the new document: with documents_ at 2, a post made in a handler carries 3, while one
    // stamped 2 was meant for the document before.
    ++documents_;
    Held<ContentLoadingArgs> args(
        new ContentLoadingArgs(message.value("errorPage", false), message.value("navigationId", 0ULL)), false);
    for (auto [token, handler] : content_loading_) handler->Invoke(this, args.get());
}

void WebView::web_message_received(const nlohmann::json& message) {
    // The setting is read when the message is handled, so turning it off also stops messages
    // already queued.
    if (!settings_->web_messages_enabled()) return;
    std::optional<std::string> text;
    // Without a string, `text` stays empty and TryGetWebMessageAsString fails for this message.
    if (message.contains("string") && message["string"].is_string()) text = message["string"].get<std::string>();
    Held<WebMessageReceivedArgs> args(
        new WebMessageReceivedArgs(message.value("source", ""), message.value("json", "null"), std::move(text)), false);
    for (auto [token, handler] : web_message_received_) handler->Invoke(this, args.get());
}

Controller::Controller(HWND parent)
    : Counted(IID_ICoreWebView2Controller), parent_(parent), webview_(new WebView(), false) {}

HRESULT Controller::get_IsVisible(BOOL* visible) { return put_bool(visible, visible_); }

HRESULT Controller::put_IsVisible(BOOL visible) {
    STANDIN_UI_THREAD_ONLY("Controller::put_IsVisible");
    if (closed_) return kClosed;
    visible_ = visible != FALSE;
    send({{"op", "visible"}, {"visible", visible_}});
    return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds) {
    if (!bounds) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
}

HRESULT Controller::put_Bounds(RECT bounds) {
    STANDIN_UI_THREAD_ONLY("Controller::put_Bounds");
    if (closed_) return kClosed;
    bounds_ = bounds;
    // The relay gets a position and a size, while a RECT holds edges: left 10 and right 810 give x
    // 10 and width 800.
    send({{"op", "bounds"},
          {"x", bounds.left},
          {"y", bounds.top},
          {"width", bounds.right - bounds.left},
          {"height", bounds.bottom - bounds.top}});
    return S_OK;
}

HRESULT Controller::get_ParentWindow(HWND* parent) {
    if (!parent) return E_POINTER;
    *parent = parent_;
    return S_OK;
}

HRESULT Controller::Close() {
    STANDIN_UI_THREAD_ONLY("Controller::Close");
    // Closing twice succeeds and sends nothing more, where the calls that change the view return
    // kClosed.
    if (closed_) return S_OK;
    closed_ = true;
    webview_->close();
    return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** webview) {
    STANDIN_UI_THREAD_ONLY("Controller::get_CoreWebView2");
    if (!webview) return E_POINTER;
    if (closed_) {
        *webview = nullptr;
        return kClosed;
    }
    *webview = webview_.get();
    // The caller gets a reference of its own, so the web view may outlive the controller.
    webview_->AddRef();
    return S_OK;
}

HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (!handler) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    if (has_view_) return E_NOTIMPL;  // one web view per process: the relay drives one page per program
    // Set before the completion runs, so a second call is refused while the first is still
    // pending. It is not taken back if the completion fails.
    has_view_ = true;
    Held<Controller> controller(new Controller(parent), false);
    // Completion is asynchronous and on this thread, from its message loop; a parent window
    // destroyed meanwhile fails it with E_ABORT.
    RelayLink::current()->post([controller, parent, held = Held(handler)] {
        // In the E_ABORT case the program never receives the controller, so it is destroyed along
        // with this task.
        if (IsWindow(parent)) held->Invoke(S_OK, controller.get());
        else held->Invoke(E_ABORT, nullptr);
    });
    return S_OK;
}

// Null `content` is allowed and gives an empty body; null `reason` and `headers` become empty
// text. The new object's first reference passes to the caller.
HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
    if (!response) return E_POINTER;
    *response = new WebResourceResponse(content, status, reason ? utf8(reason) : "", headers ? utf8(headers) : "");
    return S_OK;
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) { return co_text(kStandInVersion, version); }

}  // namespace webview2_standin
