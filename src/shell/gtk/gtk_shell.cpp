// The backend on GTK 3 and WebKitGTK: windows, their web views, the interface's own origin
// served from the asset table, and the transport for the script bridge.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/assets/serve.h"
#include "src/shell/backend.h"
#include "src/shell/bridge_script.h"

namespace kestrune::shell {

namespace {

constexpr const char* kMessageHandler = "kestrune";
// A private scheme: WebKitGTK cannot take over http:// for the interface.
constexpr LocalOrigin kOrigin{"kestrune", "localhost"};

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct UserScriptUnref {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};

class GtkBackend;

// One window and the web view inside it. GTK owns the widgets; the host lives as long as
// the window and is what the bridge's callbacks find their way back to.
struct ViewHost : std::enable_shared_from_this<ViewHost> {
    GtkBackend* shell = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GRef<WebKitUserContentManager> content;
    std::shared_ptr<WebViewState> state;
    const std::shared_ptr<FlushPacing> pacing = std::make_shared<FlushPacing>(kChannelFlushSpacing);
};

// Hands the view's queued channel messages to its page in one script call (main thread).
void flush_channels(ViewHost& host) {
    host.pacing->flushed(FlushPacing::Clock::now());
    auto batch = host.state->channels->take();
    if (batch.empty() || !host.view) return;
    const char* uri = webkit_web_view_get_uri(host.view);
    if (!uri || kOrigin.kind_of(uri) != OriginKind::Local) return;
    const std::string call = "window.__KESTRUNE_BRIDGE__.__deliver(" + channel_batch_json(batch) + ");";
    webkit_web_view_evaluate_javascript(host.view, call.data(), static_cast<gssize>(call.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Called from the sending thread when the view's queue turns non-empty: one flush on the main
// thread, at once after a quiet spell, else when the pacing allows.
void schedule_flush(const std::weak_ptr<ViewHost>& target, const FlushPacing& pacing) {
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(pacing.delay(FlushPacing::Clock::now()));
    const GSourceFunc flush = [](gpointer data) -> gboolean {
        if (auto host = static_cast<std::weak_ptr<ViewHost>*>(data)->lock()) flush_channels(*host);
        return G_SOURCE_REMOVE;
    };
    const GDestroyNotify release = [](gpointer data) { delete static_cast<std::weak_ptr<ViewHost>*>(data); };
    auto* data = new std::weak_ptr<ViewHost>(target);
    if (delay.count() <= 0) {
        g_idle_add_full(G_PRIORITY_DEFAULT, flush, data, release);
    } else {
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), flush, data, release);
    }
}

// A top-level window as configured: title, size and its limits, placement, frame, icon.
GtkWindow* make_window(const config::WindowConfig& config, const std::optional<platform::WindowIcon>& icon) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_width || config.min_height) {
        geometry.min_width = static_cast<int>(config.min_width.value_or(0));
        geometry.min_height = static_cast<int>(config.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
        geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);

    if (icon && icon->width && icon->height) {
        GBytes* pixels = g_bytes_new(icon->rgba.data(), icon->rgba.size());
        GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8,
                                                         static_cast<int>(icon->width), static_cast<int>(icon->height),
                                                         static_cast<int>(icon->width * 4)));
        g_bytes_unref(pixels);
        gtk_window_set_icon(window, pixbuf.get());
    }
    return window;
}

class GtkBackend final : public Backend {
public:
    explicit GtkBackend(BackendParts parts) : context_(parts.context), bridge_(parts.bridge), lifecycle_(parts.lifecycle) {}

    Result<void> initialise();

    void run_loop() override { g_main_loop_run(loop_); }
    void quit_loop() override { g_main_loop_quit(loop_); }
    void post(std::function<void()> task) override;
    void destroy_windows() override;

    const LocalOrigin& local_origin() const override { return kOrigin; }
    // WebKitGTK is linked into the program: there is no runtime that could be missing, so
    // the dialog below is never asked for.
    Result<void> probe_runtime() override { return {}; }
    void show_missing_runtime_dialog() override {}
    Result<void> create_window(const config::WindowConfig& window) override;

private:
    WebKitWebView* make_web_view(ViewHost& host, const config::WindowConfig& config);
    void window_destroyed(ViewHost* host);

    static void serve(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer host);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);
#ifdef KESTRUNE_TEST_BUILD
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
#endif

    const AppContext& context_;
    Bridge& bridge_;
    Lifecycle& lifecycle_;

    WebKitWebContext* web_context_ = nullptr;  // the default context, owned by WebKit
    std::unique_ptr<WebKitUserScript, UserScriptUnref> user_script_;
    GMainLoop* loop_ = nullptr;
    std::vector<std::shared_ptr<ViewHost>> hosts_;  // main thread only
};

Result<void> GtkBackend::initialise() {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return fail(std::string("cannot open the display") + (display ? std::string(" ") + display : std::string()));
    }
    g_set_prgname(context_.package.short_name.c_str());
    g_set_application_name(context_.config.identity.product_name.c_str());

    web_context_ = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web_context_, std::string(kOrigin.scheme).c_str(), &GtkBackend::serve, this,
                                           nullptr);
    // Secure, so the interface is a secure context; CORS-enabled, so its module script and
    // stylesheet (loaded with crossorigin) are allowed. Never "local": that breaks both.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kOrigin.scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kOrigin.scheme).c_str());

#ifdef KESTRUNE_TEST_BUILD
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkBackend::on_automation_started), this);
#endif

    // Top frame only, and only on the interface's origin: no other document gets the flag
    // or the bridge functions.
    const std::string allowed = kOrigin.url("*");
    const char* allow_list[] = {allowed.c_str(), nullptr};
    const std::string script(bridge_script());
    user_script_.reset(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
    loop_ = g_main_loop_new(nullptr, FALSE);
    return {};
}

void GtkBackend::post(std::function<void()> task) {
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkBackend::destroy_windows() {
    auto hosts = std::move(hosts_);
    hosts_.clear();
    for (auto& host : hosts) {
        host->state->channels->reset();
        host->state->handles.clear();
        if (host->window) gtk_widget_destroy(host->window);
    }
}

Result<void> GtkBackend::create_window(const config::WindowConfig& config) {
    auto host = std::make_shared<ViewHost>();
    host->shell = this;
    std::weak_ptr<ViewHost> weak = host;
    host->state = std::make_shared<WebViewState>(
        config.label, [weak, pacing = host->pacing] { schedule_flush(weak, *pacing); });

    host->view = make_web_view(*host, config);
    GtkWindow* window = make_window(config, context_.default_window_icon);
    host->window = GTK_WIDGET(window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(host->view));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* host = static_cast<ViewHost*>(data);
                         host->shell->window_destroyed(host);
                     }),
                     host.get());

    webkit_web_view_load_uri(host->view, kOrigin.url(config.url).c_str());
    hosts_.push_back(host);
    if (config.visible) {
        gtk_widget_show_all(GTK_WIDGET(window));
        if (config.focus) gtk_window_present(window);
    }
    return {};
}

// The web view of a window: the bridge's script and message handler, its settings, and the
// signals that keep it on the local origin and start each document afresh.
WebKitWebView* GtkBackend::make_web_view(ViewHost& host, const config::WindowConfig& config) {
    host.content.reset(webkit_user_content_manager_new());
    webkit_user_content_manager_add_script(host.content.get(), user_script_.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(host.content.get(), kMessageHandler,
                                                                           nullptr);
    g_signal_connect(host.content.get(), "script-message-with-reply-received::kestrune",
                     G_CALLBACK(&GtkBackend::on_script_message), &host);

    gboolean automated = FALSE;
#ifdef KESTRUNE_TEST_BUILD
    automated = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#endif
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", host.content.get(),
                                              "is-controlled-by-automation", automated, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
    // The interface is flat 2D with no animation, so it is painted without the GL compositor: the
    // web process then renders no layers through GL (about 90 MiB less after load on a machine
    // without a GPU, where GL is the LLVM software rasteriser), and the launcher does not take GPU
    // memory from a game running beside it.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), nullptr);
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         // A new document owns none of the old one's channels.
                         if (event == WEBKIT_LOAD_COMMITTED) static_cast<ViewHost*>(data)->state->channels->reset();
                     }),
                     &host);
#ifdef KESTRUNE_TEST_BUILD
    // WebDriver closes windows through the view. The shipped launcher leaves this signal
    // alone, so the page cannot close its window with window.close().
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* host = static_cast<ViewHost*>(data);
                         if (host->window) gtk_widget_destroy(host->window);
                     }),
                     &host);
#endif
    return view;
}

void GtkBackend::window_destroyed(ViewHost* host) {
    host->window = nullptr;
    host->view = nullptr;
    host->state->channels->reset();
    std::shared_ptr<ViewHost> keep;  // the host outlives this call, whoever else let go of it
    std::erase_if(hosts_, [&](const auto& held) {
        if (held.get() != host) return false;
        keep = held;
        return true;
    });
    if (hosts_.empty()) lifecycle_.last_window_closed();
}

void GtkBackend::serve(WebKitURISchemeRequest* request, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto not_found = [&](const std::string& text) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    };
    if (!uri || kOrigin.kind_of(uri) != OriginKind::Local) return not_found("not the interface's origin");
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = assets::serve(backend->context_.assets, backend->context_.config.content_security_policy,
                                path ? path : "/");
    if (!served) return not_found(served.error().text);

    auto* bytes = new std::string(std::move(served->bytes));
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer data) { delete static_cast<std::string*>(data); }, bytes);
    const auto length = static_cast<gint64>(g_bytes_get_size(body));
    GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
    g_bytes_unref(body);
    GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
    // The header map replaces the content type set above, so it must carry it too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    if (served->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean GtkBackend::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
    auto* host = static_cast<ViewHost*>(data);
    if (!host->view) return FALSE;
    // window.webkit.messageHandlers exists in every document of the view, so who is asking
    // is decided here, from the view's current document, on every message.
    const char* uri = webkit_web_view_get_uri(host->view);
    const OriginKind origin = uri ? kOrigin.kind_of(uri) : OriginKind::Remote;

    std::string message;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        message = text ? text : "";
        g_free(text);
    } else {
        char* json = jsc_value_to_json(value, 0);
        message = json ? json : "";
        g_free(json);
    }

    struct Pending {
        Pending(WebKitScriptMessageReply* reply, JSCContext* context)
            : reply(webkit_script_message_reply_ref(reply)), context(JSC_CONTEXT(g_object_ref(context))) {}
        ~Pending() {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        }
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        Result<CommandResult> result = nullptr;
        std::weak_ptr<ViewHost> host;
    };
    auto pending = std::make_shared<Pending>(reply, jsc_value_get_context(value));
    pending->host = host->weak_from_this();
    host->shell->bridge_.handle_message(host->state, origin, message, [pending](Result<CommandResult> result) {
        pending->result = std::move(result);
        // Answers are given on the main thread, whichever thread the command finished on.
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto& answer = **static_cast<std::shared_ptr<Pending>*>(data);
                // What the command sent on its channels reaches the page before its answer.
                if (auto view_host = answer.host.lock()) flush_channels(*view_host);
                if (answer.result) {
                    const std::string text = answer.result->dump();
                    JSCValue* value = jsc_value_new_string(answer.context, text.c_str());
                    webkit_script_message_reply_return_value(answer.reply, value);
                    g_object_unref(value);
                } else {
                    webkit_script_message_reply_return_error_message(answer.reply, answer.result.error().text.c_str());
                }
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Pending>(pending),
            [](gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); });
    });
    return TRUE;
}

gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // Any frame, any cause: the view never leaves the interface's origin.
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && kOrigin.kind_of(uri) == OriginKind::Local)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

#ifdef KESTRUNE_TEST_BUILD
void GtkBackend::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    const AppContext& context = static_cast<GtkBackend*>(self)->context_;
    const semver::Version& version = context.package.version;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, context.config.identity.product_name.c_str());
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The driver works on the window that is already there; it never opens another.
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                         auto* backend = static_cast<GtkBackend*>(self);
                         return backend->hosts_.empty() ? nullptr : backend->hosts_.front()->view;
                     }),
                     self);
}
#endif

}  // namespace

Result<std::unique_ptr<Backend>> make_backend(BackendParts parts) {
    auto backend = std::make_unique<GtkBackend>(parts);
    KESTRUNE_TRY(backend->initialise());
    return backend;
}

}  // namespace kestrune::shell
