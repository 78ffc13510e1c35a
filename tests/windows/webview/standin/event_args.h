// The arguments of the events the stand-in raises: what the relay reported, and what the
// program's handlers set (a response, a cancel, a handled new window).
#pragma once

#include <optional>
#include <string>

#include "counted.h"
#include "text.h"
#include "webview2_defaults.h"

namespace webview2_standin {

// Turns a bool into exactly TRUE or FALSE for the BOOL getters below; a null out-pointer gives
// E_POINTER.
inline HRESULT put_bool(BOOL* out, bool value) {
    if (!out) return E_POINTER;
    *out = value ? TRUE : FALSE;
    return S_OK;
}

// Address and method are fixed at construction and kept as UTF-8. Each getter call converts them
// anew, so the caller owns a separate string every time.
class WebResourceRequest final : public Counted<ICoreWebView2WebResourceRequestDefaults> {
public:
    WebResourceRequest(std::string uri, std::string method)
        : Counted(IID_ICoreWebView2WebResourceRequest), uri_(std::move(uri)), method_(std::move(method)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_text(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return co_text(method_, method); }

private:
    const std::string uri_, method_;
};

// Made by the environment's CreateWebResourceResponse; its stream is read when the handler has
// returned, as the body of the answer.
class WebResourceResponse final : public Counted<ICoreWebView2WebResourceResponseDefaults> {
public:
    // QueryInterface for this IID yields the object itself: the stand-in reads its parts.
    static const IID kSelf;

    // Takes its own reference to `content`, which may be null, so the caller can release the
    // stream once the response is made. Status and header text are stored as given, without a
    // check.
    WebResourceResponse(IStream* content, int status, std::string reason, std::string headers)
        : Counted(IID_ICoreWebView2WebResourceResponse), content_(content), status_(status),
          reason_(std::move(reason)), headers_(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** object) override {
        // A null `object` skips this test and falls to the base, which returns E_POINTER; other
        // IIDs go there too.
        if (object && IsEqualIID(requested, kSelf)) {
            *object = this;
            // The pointer carries a reference like any QueryInterface result, so whoever asks for
            // kSelf must Release it.
            AddRef();
            return S_OK;
        }
        return Counted::QueryInterface(requested, object);
    }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override { return content_.copy_to(content); }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        if (!status) return E_POINTER;
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return co_text(reason_, reason); }

    int status() const { return status_; }
    const std::string& reason() const { return reason_; }
    const std::string& headers() const { return headers_; }
    // The whole stream from where it stands, as the runtime reads a response's content.
    std::string body() const;

private:
    // Reading moves the stream's own position, so a second reading gives nothing more unless the
    // stream is rewound.
    Held<IStream> content_;
    const int status_;
    const std::string reason_, headers_;
};

// Carries one request to the handlers and their answer back. The same object passes through each
// registered handler in turn, so a later one can see or replace what an earlier one set, and the
// response left at the end is the one sent.
class WebResourceRequestedArgs final : public Counted<ICoreWebView2WebResourceRequestedEventArgsDefaults> {
public:
    // `false` adopts the reference the new request is born with. Adding another would leave its
    // count at 2 with one Release to come, and the request would never be destroyed.
    WebResourceRequestedArgs(std::string uri, std::string method, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : Counted(IID_ICoreWebView2WebResourceRequestedEventArgs),
          request_(new WebResourceRequest(std::move(uri), std::move(method)), false), context_(context) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        return request_.copy_to(request);
    }
    // With no response set yet this succeeds and hands out null.
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        return response_.copy_to(response);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        // Takes a reference to the new response and drops the one to its predecessor. Null clears
        // the answer, and the reply then carries a null response.
        response_ = Held<ICoreWebView2WebResourceResponse>(response);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        if (!context) return E_POINTER;
        *context = context_;
        return S_OK;
    }
    // Lends the pointer without a reference: it holds only while these arguments live and no other
    // response is put.
    ICoreWebView2WebResourceResponse* response() const { return response_.get(); }

private:
    Held<ICoreWebView2WebResourceRequest> request_;
    Held<ICoreWebView2WebResourceResponse> response_;
    const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

class WebMessageReceivedArgs final : public Counted<ICoreWebView2WebMessageReceivedEventArgsDefaults> {
public:
    WebMessageReceivedArgs(std::string source, std::string json, std::optional<std::string> text)
        : Counted(IID_ICoreWebView2WebMessageReceivedEventArgs), source_(std::move(source)),
          json_(std::move(json)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return co_text(source_, source); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return co_text(json_, json); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        if (!text) return E_POINTER;
        if (!text_) {
            *text = nullptr;
            return E_INVALIDARG;  // the message was not a string
        }
        return co_text(*text_, text);
    }

private:
    const std::string source_, json_;
    // Filled only when the page posted a string. For "hi" it holds hi and the program gets a copy;
    // for an object such as {"a":1} it is empty, and the program gets null with an error and has
    // to use the JSON form.
    const std::optional<std::string> text_;
};

class NavigationStartingArgs final : public Counted<ICoreWebView2NavigationStartingEventArgsDefaults> {
public:
    NavigationStartingArgs(std::string uri, bool user_initiated, bool redirected, UINT64 navigation)
        : Counted(IID_ICoreWebView2NavigationStartingEventArgs), uri_(std::move(uri)),
          user_initiated_(user_initiated), redirected_(redirected), navigation_(navigation) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_text(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return put_bool(value, user_initiated_); }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return put_bool(value, redirected_); }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return put_bool(value, cancel_); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        // BOOL is an int, so any non-zero value counts as true: after putting 2, get_Cancel gives
        // TRUE, which is 1. A later handler may put FALSE and so lift an earlier cancel.
        cancel_ = cancel != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (!id) return E_POINTER;
        *id = navigation_;
        return S_OK;
    }
    bool cancelled() const { return cancel_; }

private:
    const std::string uri_;
    const bool user_initiated_, redirected_;
    const UINT64 navigation_;
    // Stays false unless a handler sets it, so a navigation without handlers is reported as not
    // cancelled.
    bool cancel_ = false;
};

// Works like the navigation arguments: handled_ starts false, handlers may change it, and its last
// value goes into the reply.
class NewWindowRequestedArgs final : public Counted<ICoreWebView2NewWindowRequestedEventArgsDefaults> {
public:
    NewWindowRequestedArgs(std::string uri, bool user_initiated)
        : Counted(IID_ICoreWebView2NewWindowRequestedEventArgs), uri_(std::move(uri)), user_initiated_(user_initiated) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return co_text(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return put_bool(value, user_initiated_); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return put_bool(handled, handled_); }
    bool handled() const { return handled_; }

private:
    const std::string uri_;
    const bool user_initiated_;
    bool handled_ = false;
};

class ContentLoadingArgs final : public Counted<ICoreWebView2ContentLoadingEventArgsDefaults> {
public:
    ContentLoadingArgs(bool error_page, UINT64 navigation)
        : Counted(IID_ICoreWebView2ContentLoadingEventArgs), error_page_(error_page), navigation_(navigation) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override { return put_bool(value, error_page_); }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (!id) return E_POINTER;
        *id = navigation_;
        return S_OK;
    }

private:
    const bool error_page_;
    const UINT64 navigation_;
};

}  // namespace webview2_standin
