// The backend on Win32 and WebView2: the window, its web view, the interface's own origin
// served from the asset table, and the transport for the script bridge. Every decision is
// made by the plain functions of webview_rules.h; this file only moves bytes between them and
// the COM interfaces. Threading: the window, the message loop and every WebView2 call and
// event belong to the main thread (an STA); bridge answers and channel batches made on worker
// threads reach it as tasks posted to a message-only window.
#include <windows.h>
// After windows.h, which they need.
#include <shellscalingapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "WebView2.h"
#include "platform/win32/wide.h"
#include "src/shell/application.h"
#include "src/shell/backend.h"
#include "src/shell/bridge_script.h"
#include "src/shell/win32/com_handler.h"
#include "src/shell/win32/missing_runtime_dialog.h"
#include "src/shell/win32/webview2_loader.h"
#include "src/shell/win32/webview_rules.h"

namespace kestrune::shell {

namespace {

using win32::ComHandler;
using win32::ComRef;

// The interfaces this file implements. mingw's g++ has no __uuidof for the SDK's MIDL
// declarations, so the identifiers are written out from WebView2.h.
constexpr IID kEnvironmentCompleted{0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// Each identifier is handed to make() next to the handler type for the same interface. The pairing
// is kept by hand: all of them have the type IID, so the compiler accepts a mix-up.
constexpr IID kControllerCompleted{0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
constexpr IID kWebResourceRequested{0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
constexpr IID kWebMessageReceived{0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
constexpr IID kNavigationStarting{0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
constexpr IID kNewWindowRequested{0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
constexpr IID kContentLoading{0x364471e7, 0xf2be, 0x4910, {0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b}};

using EnvironmentCreated =
    ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCreated =
    ComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using ResourceRequested = ComHandler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived =
    ComHandler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting =
    ComHandler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested =
    ComHandler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ContentLoading =
    ComHandler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;

constexpr wchar_t kWindowClass[] = L"KestruneWindow";
constexpr wchar_t kTaskClass[] = L"KestruneTasks";
// Both messages come from the range Windows leaves to applications and carry no data: the tasks
// themselves wait in tasks_.
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
constexpr int kLogicalDpi = 96;

// A string WebView2 allocated for the caller.
struct CoText {
    // Its address is passed as an out parameter, once per object: a second call would overwrite
    // the first string before it was freed.
    LPWSTR text = nullptr;
    ~CoText() {
        if (text) CoTaskMemFree(text);
    }
    std::string utf8() const { return text ? platform::narrow(text) : std::string(); }
};

int scaled(double logical, UINT dpi) { return static_cast<int>(logical * dpi / kLogicalDpi + 0.5); }

// The outer size of a window whose client area is `width` × `height` logical pixels at `dpi`.
SIZE outer_size(double width, double height, DWORD style, UINT dpi) {
    RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
    // The call grows the rectangle outwards by the frame, so left and top can turn negative; the
    // size is therefore a difference of edges and not right and bottom alone.
    AdjustWindowRectExForDpi(&rect, style, FALSE, 0, dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// How a window opens: its style and its outer rectangle.
struct Placement {
    DWORD style = WS_OVERLAPPEDWINDOW;
    // For an overlapped window the default lets Windows choose the position; for a WS_POPUP window
    // it is taken as zero.
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    SIZE size{};
};

Placement placement_of(const config::WindowConfig& config) {
    Placement placement;
    if (!config.resizable) placement.style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    // This replaces the whole style, so it has to come after the line above, and an undecorated
    // window has no sizing frame whatever `resizable` says.
    if (!config.decorations) placement.style = WS_POPUP;
    // The program is per-monitor DPI aware: sizes are logical pixels of the monitor it opens on.
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    UINT dpi_x = kLogicalDpi, dpi_y = kLogicalDpi;
    // Only the horizontal value is used, since the effective DPI is the same on both axes. When it
    // cannot be read, sizes are taken at 96 dpi, one pixel to one logical pixel.
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = kLogicalDpi;
    placement.size = outer_size(config.width, config.height, placement.style, dpi_x);
    if (config.center) {
        MONITORINFO area{};
        area.cbSize = sizeof area;
        GetMonitorInfoW(monitor, &area);
        // The work area leaves out the taskbar. With one from 0 to 1920 and a window 1200 wide, x
        // is (1920 - 1200) / 2 = 360. The subtraction needs the outer size, which is why the size
        // is settled first.
        placement.x = area.rcWork.left + ((area.rcWork.right - area.rcWork.left) - placement.size.cx) / 2;
        placement.y = area.rcWork.top + ((area.rcWork.bottom - area.rcWork.top) - placement.size.cy) / 2;
    }
    return placement;
}

// A 32-bit icon from the RGBA pixels of the default window icon.
HICON icon_from_pixels(const platform::WindowIcon& icon) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(icon.width);
    // A negative height makes the bitmap top-down, so its first row is the icon's first row and
    // the copy below can run straight through.
    header.bV5Height = -static_cast<LONG>(icon.height);
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    // The masks apply to little-endian 32-bit values, which puts the bytes of a pixel in memory as
    // blue, green, red, alpha.
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    // Swaps red and blue: 10 20 30 FF becomes 30 20 10 FF. Rows of 32-bit pixels need no padding,
    // so one index serves both buffers, and rgba must hold no more than width × height × 4 bytes.
    // An incomplete last pixel is left out.
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
        out[i] = icon.rgba[i + 2];
        out[i + 1] = icon.rgba[i + 1];
        out[i + 2] = icon.rgba[i];
        out[i + 3] = icon.rgba[i + 3];
    }
    HBITMAP mask = CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr);
    ICONINFO parts{TRUE, 0, 0, mask, colour};
    HICON handle = CreateIconIndirect(&parts);
    // CreateIconIndirect copies both bitmaps into the icon, so they are still this function's to
    // delete, whether or not an icon was made.
    DeleteObject(colour);
    DeleteObject(mask);
    return handle;
}

class Win32Backend;

// One window and its web view. Owned by the backend's list; answers from workers hold a weak
// reference and are dropped once the view is gone.
struct View {
    // Not owned; window_procedure is a static function and reaches the backend through this
    // pointer.
    Win32Backend* backend = nullptr;
    // A copy, because the size limits are read from it long after create_window has returned.
    config::WindowConfig config;
    // Null once the window has been destroyed. WebView2's late completions test it before they
    // build anything on the view.
    HWND window = nullptr;
    // Owned here: WM_SETICON does not take the icon over, so window_destroyed has to destroy it.
    HICON icon = nullptr;
    // These three are filled in order as the asynchronous steps of start-up complete, and are null
    // until then. The environment is kept because each response to a request is created through
    // it.
    ComRef<ICoreWebView2Environment> environment;
    ComRef<ICoreWebView2Controller> controller;
    ComRef<ICoreWebView2> webview;
    // Shared with the bridge, which receives it with every message; it carries the view's channels
    // and handles.
    std::shared_ptr<WebViewState> state;
    // Counts the documents the view has shown: an answer for a call of an earlier document is
    // not posted to the one that replaced it (call ids start again in every document).
    std::uint64_t document = 0;  // main thread only
};

void apply_settings(const View& view) {
    ComRef<ICoreWebView2Settings> settings;
    // Without the settings object the web view keeps WebView2's defaults.
    if (FAILED(view.webview->get_Settings(settings.put())) || !settings) return;
    settings->put_AreDevToolsEnabled(view.config.devtools.value_or(false));
    // With host objects off, the page reaches the host by web messages, which the next line keeps
    // enabled; connect_bridge depends on them.
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(view.config.zoom_hotkeys_enabled);
}

// The view never leaves the interface's origin, in any frame, and opens no other window.
void keep_on_local_origin(const View& view) {
    // Each registration overwrites the token, which is fine because no handler is ever removed:
    // they last as long as the web view.
    EventRegistrationToken token{};
    // An address that cannot be read is treated like a foreign one and cancelled.
    auto refuse_elsewhere = [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        CoText uri;
        if (FAILED(args->get_Uri(&uri.text)) ||
            win32::kLocalOrigin.kind_of(uri.utf8()) != permissions::OriginKind::Local)
            args->put_Cancel(TRUE);
        return S_OK;
    };
    // One handler serves both events, so frames obey the same rule as the main document. The
    // Release gives up this function's reference; the web view keeps its own for each
    // registration.
    auto* navigation = NavigationStarting::make(kNavigationStarting, refuse_elsewhere);
    view.webview->add_NavigationStarting(navigation, &token);
    view.webview->add_FrameNavigationStarting(navigation, &token);
    navigation->Release();

    auto open_nothing = [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);  // handled, and no window given: the page's window.open gets null
        return S_OK;
    };
    auto* new_window = NewWindowRequested::make(kNewWindowRequested, open_nothing);
    view.webview->add_NewWindowRequested(new_window, &token);
    new_window->Release();
}

// A new document owns none of the old one's channels, nor its pending answers.
void start_documents_afresh(const std::shared_ptr<View>& view) {
    // A strong reference would form a cycle, since the view holds the web view and the web view
    // holds the handler.
    std::weak_ptr<View> weak = view;
    // WebView2 raises this before the new document's scripts run, so their first call already sees
    // the new count. Moving to another fragment of the same page does not raise it, and pending
    // answers stay valid.
    auto forget_old_document = [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
        if (auto view = weak.lock()) {
            ++view->document;
            view->state->channels->reset();
        }
        return S_OK;
    };
    auto* loading = ContentLoading::make(kContentLoading, forget_old_document);
    EventRegistrationToken token{};
    view->webview->add_ContentLoading(loading, &token);
    loading->Release();
}

// Used in a fixed order: initialise, then probe_runtime, which fills loader_, then create_window,
// which relies on it, and run_loop to deliver the results. A view is built up in callbacks:
// start_web_view asks for the environment, create_controller for the controller, and
// web_view_ready connects everything and navigates.
class Win32Backend final : public Backend {
public:
    // Keeps references only: the context, bridge and lifecycle must outlive the backend.
    explicit Win32Backend(BackendParts parts)
        : context_(parts.context), bridge_(parts.bridge), lifecycle_(parts.lifecycle) {}
    ~Win32Backend() override;

    Result<void> initialise();

    void run_loop() override;
    // PostQuitMessage ends the loop of the thread that calls it, so the request travels through
    // the task window to the main thread and may come from any thread.
    void quit_loop() override { PostMessageW(tasks_window_, kQuit, 0, 0); }
    void post(std::function<void()> task) override;
    void destroy_windows() override;

    const LocalOrigin& local_origin() const override { return win32::kLocalOrigin; }
    Result<void> probe_runtime() override;
    // The qualification matters: the bare name would find this member and call itself without end.
    void show_missing_runtime_dialog() override { shell::show_missing_runtime_dialog(); }
    Result<void> create_window(const config::WindowConfig& window) override;

private:
    // Windows calls both as plain functions; each finds its object in the window's GWLP_USERDATA,
    // which is null until it has been set.
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK task_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    void run_tasks();
    void start_web_view(const std::shared_ptr<View>& view);
    void create_controller(const std::shared_ptr<View>& view);
    void web_view_ready(const std::shared_ptr<View>& view);
    void serve_local_origin(const std::shared_ptr<View>& view);
    void connect_bridge(const std::shared_ptr<View>& view);
    void fail_web_view(const std::string& what, HRESULT result);
    void fit_web_view(const View& view);
    void flush_channels(const std::weak_ptr<View>& weak);
    void window_destroyed(View* view);
    std::wstring user_data_folder() const;

    const AppContext& context_;
    Bridge& bridge_;
    Lifecycle& lifecycle_;

    bool com_initialised_ = false;
    HWND tasks_window_ = nullptr;
    // Empty until probe_runtime has succeeded; start_web_view dereferences it without a check.
    std::optional<win32::WebView2Loader> loader_;
    std::vector<std::shared_ptr<View>> views_;  // main thread only

    // Guards tasks_ and nothing else; the other members belong to the main thread.
    std::mutex tasks_mutex_;
    std::deque<std::function<void()>> tasks_;
};

Win32Backend::~Win32Backend() {
    // DestroyWindow works only on the thread that made the window, so the backend has to end on
    // the main thread. The views must be gone by then: members are destroyed after this body, and
    // COM references would be released after CoUninitialize.
    if (tasks_window_) DestroyWindow(tasks_window_);
    if (com_initialised_) CoUninitialize();
}

Result<void> Win32Backend::initialise() {
    // WebView2 needs a single-threaded apartment on the thread that owns its windows.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE, for a thread already initialised in this mode, passes as success and must be
    // balanced by CoUninitialize too, hence the flag.
    if (FAILED(com)) return fail("COM could not be initialised: " + win32::hresult_text(com));
    com_initialised_ = true;

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32Backend::window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kWindowClass;
    WNDCLASSEXW task_class{};
    task_class.cbSize = sizeof task_class;
    task_class.lpfnWndProc = &Win32Backend::task_procedure;
    task_class.hInstance = instance;
    task_class.lpszClassName = kTaskClass;
    // A class name can be registered only once per module while the class exists, so a second
    // backend in the same process would fail here.
    if (!RegisterClassExW(&window_class) || !RegisterClassExW(&task_class))
        return fail("the window classes could not be registered: " + std::to_string(GetLastError()));

    // Tasks go to a message-only window rather than the thread's queue: thread messages are lost
    // while a modal loop (a dialog, a window being moved) runs.
    tasks_window_ = CreateWindowExW(0, kTaskClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!tasks_window_) return fail("the task window could not be created: " + std::to_string(GetLastError()));
    // Messages sent while the window was being created found no pointer and went to
    // DefWindowProcW.
    SetWindowLongPtrW(tasks_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return {};
}

void Win32Backend::run_loop() {
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; comparing with zero ends the loop on
    // both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Win32Backend::post(std::function<void()> task) {
    {
        std::lock_guard lock(tasks_mutex_);
        tasks_.push_back(std::move(task));
    }
    // Sent after the lock is released, once for each task. One message may run several tasks, and
    // the ones left over then find an empty queue, which does no harm.
    PostMessageW(tasks_window_, kRunTasks, 0, 0);
}

void Win32Backend::run_tasks() {
    std::deque<std::function<void()>> due;
    {
        std::lock_guard lock(tasks_mutex_);
        // The queue is emptied under the lock but run outside it, so a task may call post itself.
        // What it adds waits for its own message, and a modal loop opened by a task does not run
        // the rest of `due` a second time.
        due.swap(tasks_);
    }
    for (auto& task : due) task();
}

LRESULT CALLBACK Win32Backend::task_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* backend = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (backend && message == kRunTasks) {
        backend->run_tasks();
        return 0;
    }
    if (message == kQuit) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

Result<void> Win32Backend::probe_runtime() {
    auto loader = win32::WebView2Loader::load();
    if (!loader) return fail(std::string(kMissingRuntimeText) + " (" + loader.error().text + ")");
    if (!loader->runtime_version()) return fail(std::string(kMissingRuntimeText));
    // Stored only after both checks, so a filled loader_ also means that a runtime was found.
    loader_ = std::move(*loader);
    return {};
}

std::wstring Win32Backend::user_data_folder() const {
    // The web view's own store, per user, beside nothing else of the program's.
    PWSTR local = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)))
        folder = std::wstring(local) + L"\\" + platform::widen(context_.config.identity.identifier);
    // SHGetKnownFolderPath asks for the pointer to be freed whether or not it succeeded. On
    // failure the folder stays empty, and start_web_view passes null for WebView2's default.
    if (local) CoTaskMemFree(local);
    return folder;
}

Result<void> Win32Backend::create_window(const config::WindowConfig& config) {
    auto view = std::make_shared<View>();
    view->backend = this;
    view->config = config;
    // The state belongs to the view, so its wake-up callback must not own the view in return.
    std::weak_ptr<View> weak = view;
    view->state = std::make_shared<WebViewState>(config.label, [this, weak] {
        // From the sending thread, when the queue turns non-empty: one batch per loop turn.
        post([this, weak] { flush_channels(weak); });
    });

    const Placement placement = placement_of(config);
    view->window = CreateWindowExW(0, kWindowClass, platform::widen(config.title).c_str(), placement.style,
                                   placement.x, placement.y, placement.size.cx, placement.size.cy, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    if (!view->window) return fail("the window could not be created: " + std::to_string(GetLastError()));
    // A raw pointer is enough: the view stays in a list until WM_DESTROY, which clears this value
    // first. Until this line, messages of the new window get default handling.
    SetWindowLongPtrW(view->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view.get()));
    if (const auto& icon = context_.default_window_icon; icon && icon->width && icon->height) {
        view->icon = icon_from_pixels(*icon);
        SendMessageW(view->window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(view->icon));
        SendMessageW(view->window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(view->icon));
    }
    // From here the list owns the view. It has to be there before the web view starts, because the
    // completions hold weak references and would find nothing after this function returns.
    views_.push_back(view);
    if (config.visible) {
        ShowWindow(view->window, config.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        UpdateWindow(view->window);
    }
    // Success means that the window exists. The web view follows asynchronously, and its failures
    // are reported through fail_web_view.
    start_web_view(view);
    return {};
}

void Win32Backend::start_web_view(const std::shared_ptr<View>& view) {
    std::weak_ptr<View> weak = view;
    // The answer may come after the window was closed; then there is nothing to attach the
    // environment to.
    auto environment_ready = [this, weak](HRESULT result, ICoreWebView2Environment* environment) {
        auto view = weak.lock();
        if (!view || !view->window) return S_OK;
        if (FAILED(result) || !environment) {
            fail_web_view("the web view's environment could not be created", result);
            return S_OK;
        }
        // The argument is only lent for the duration of the call, so the view needs a reference of
        // its own.
        environment->AddRef();
        view->environment.reset(environment);
        create_controller(view);
        return S_OK;
    };
    auto* created = EnvironmentCreated::make(kEnvironmentCompleted, environment_ready);
    const std::wstring data = user_data_folder();
    // The null folder selects the installed runtime and the null options its defaults. A failure
    // can show here at once or later in the callback, and both lead to fail_web_view.
    const HRESULT started =
        loader_->create_environment()(nullptr, data.empty() ? nullptr : data.c_str(), nullptr, created);
    created->Release();
    if (FAILED(started)) fail_web_view("the web view's environment could not be created", started);
}

void Win32Backend::create_controller(const std::shared_ptr<View>& view) {
    std::weak_ptr<View> weak = view;
    auto controller_ready = [this, weak](HRESULT result, ICoreWebView2Controller* controller) {
        auto view = weak.lock();
        if (!view || !view->window) return S_OK;
        if (FAILED(result) || !controller) {
            fail_web_view("the web view could not be created", result);
            return S_OK;
        }
        // Lent like the environment, so a reference is added before the view keeps it.
        controller->AddRef();
        view->controller.reset(controller);
        web_view_ready(view);
        return S_OK;
    };
    auto* ready = ControllerCreated::make(kControllerCompleted, controller_ready);
    const HRESULT started = view->environment->CreateCoreWebView2Controller(view->window, ready);
    ready->Release();
    if (FAILED(started)) fail_web_view("the web view could not be created", started);
}

void Win32Backend::fail_web_view(const std::string& what, HRESULT result) {
    // The window exists but its web view never will: the same end as a window that could not be
    // made, only later (the runtime answers asynchronously).
    fail_window_setup(lifecycle_, what + " (" + win32::hresult_text(result) + ")");
}

void Win32Backend::web_view_ready(const std::shared_ptr<View>& view) {
    view->controller->get_CoreWebView2(view->webview.put());
    if (!view->webview) return fail_web_view("the web view has no content", E_FAIL);
    // Everything up to the last line has to precede Navigate: settings take effect with the next
    // navigation, and the first document already needs its request filter, the bridge script and
    // the message handler.
    apply_settings(*view);
    serve_local_origin(view);
    connect_bridge(view);
    keep_on_local_origin(*view);
    start_documents_afresh(view);
    // WM_SIZE messages that came before the controller existed were ignored, so the first fit is
    // made here.
    fit_web_view(*view);
    view->controller->put_IsVisible(TRUE);
    view->webview->Navigate(platform::widen(win32::kLocalOrigin.url(view->config.url)).c_str());
}

void Win32Backend::serve_local_origin(const std::shared_ptr<View>& view) {
    std::weak_ptr<View> weak = view;
    // The event below is raised only for addresses that match a filter; without this call the
    // handler would never run.
    view->webview->AddWebResourceRequestedFilter(win32::local_origin_filter().c_str(),
                                                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    auto respond = [this, weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        auto view = weak.lock();
        if (!view || !view->environment) return S_OK;
        ComRef<ICoreWebView2WebResourceRequest> request;
        CoText uri;
        // Returning without a response leaves the request to WebView2's ordinary network handling.
        if (FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(&uri.text))) return S_OK;
        const win32::WebResponse answer =
            win32::respond_to_request(context_.assets, context_.config.content_security_policy, uri.utf8());
        // SHCreateMemStream copies the bytes, so the stream may outlive `answer`, which ends with
        // this call.
        ComRef<IStream> body(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                               static_cast<UINT>(answer.body.size())));
        ComRef<ICoreWebView2WebResourceResponse> response;
        if (SUCCEEDED(view->environment->CreateWebResourceResponse(
                body.get(), answer.status, platform::widen(answer.reason).c_str(),
                platform::widen(answer.headers).c_str(), response.put())))
            args->put_Response(response.get());
        return S_OK;
    };
    auto* requested = ResourceRequested::make(kWebResourceRequested, respond);
    EventRegistrationToken token{};
    view->webview->add_WebResourceRequested(requested, &token);
    requested->Release();
}

void Win32Backend::connect_bridge(const std::shared_ptr<View>& view) {
    std::weak_ptr<View> weak = view;
    // WebView2 runs this in every document and frame; bridge.js itself stays out of frames, and
    // the host answers only documents of the local origin.
    view->webview->AddScriptToExecuteOnDocumentCreated(platform::widen(bridge_script()).c_str(), nullptr);

    auto receive = [this, weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        auto view = weak.lock();
        if (!view) return S_OK;
        CoText source, text;
        // The second call fails for a message that is not a string, such as a posted object, and
        // the message is dropped.
        if (FAILED(args->get_Source(&source.text)) || FAILED(args->TryGetWebMessageAsString(&text.text))) return S_OK;
        const std::string message = text.utf8();
        // Who sent it is decided before anything else: the sending document's own address.
        auto admitted = win32::admit_message(source.utf8(), message);
        // A refused message gets no answer, not even an error.
        if (!admitted) return S_OK;
        // Read now, while the calling document is still the current one; the answer may be ready
        // only after another has replaced it.
        const std::uint64_t document = view->document;
        const std::uint64_t id = admitted->id;
        bridge_.handle_message(view->state, permissions::OriginKind::Local, message,
                               [this, weak, document, id](Result<CommandResult> outcome) {
            // The outcome may arrive on a worker thread, while the view and the web view may only
            // be used on the main one.
            post([weak, document, id, outcome = std::move(outcome)] {
                auto view = weak.lock();
                // The answer is dropped if the view is gone, its window is closed or the document
                // has changed: a call made in document 3 is not answered in document 4.
                if (!view || !view->webview || view->document != document) return;
                view->webview->PostWebMessageAsJson(platform::widen(win32::answer_json(id, outcome)).c_str());
            });
        });
        return S_OK;
    };
    auto* received = MessageReceived::make(kWebMessageReceived, receive);
    EventRegistrationToken token{};
    view->webview->add_WebMessageReceived(received, &token);
    received->Release();
}

void Win32Backend::fit_web_view(const View& view) {
    // WM_SIZE can arrive before the controller has been created and after it was released.
    if (!view.controller) return;
    RECT bounds{};
    GetClientRect(view.window, &bounds);
    view.controller->put_Bounds(bounds);
}

void Win32Backend::flush_channels(const std::weak_ptr<View>& weak) {
    auto view = weak.lock();
    if (!view) return;
    // Taken before the checks, so a batch that cannot be delivered is discarded and not kept for a
    // later document.
    auto batch = view->state->channels->take();
    if (batch.empty() || !view->webview) return;
    CoText source;
    // A batch is written for the interface, so the address showing now is checked just before
    // posting; an unreadable one counts as foreign.
    if (FAILED(view->webview->get_Source(&source.text)) ||
        win32::kLocalOrigin.kind_of(source.utf8()) != permissions::OriginKind::Local)
        return;
    view->webview->PostWebMessageAsJson(platform::widen(win32::batch_json(batch)).c_str());
}

void Win32Backend::destroy_windows() {
    // DestroyWindow sends WM_DESTROY before it returns, and window_destroyed erases from views_.
    // Walking a local list keeps the iteration valid and the views alive meanwhile.
    auto views = std::move(views_);
    views_.clear();
    for (auto& view : views) {
        view->state->channels->reset();
        view->state->handles.clear();
        if (view->window) DestroyWindow(view->window);
    }
}

void Win32Backend::window_destroyed(View* view) {
    // Close shuts the web view down while its parent window still exists; the references are let
    // go afterwards.
    if (view->controller) view->controller->Close();
    view->webview.reset();
    view->controller.reset();
    view->environment.reset();
    if (view->icon) DestroyIcon(view->icon);
    view->icon = nullptr;
    // Environment and controller completions still under way see this null and stop.
    view->window = nullptr;
    view->state->channels->reset();
    std::shared_ptr<View> keep;  // the view outlives this call, whoever else let go of it
    std::erase_if(views_, [&](const auto& held) {
        if (held.get() != view) return false;
        keep = held;
        return true;
    });
    // With two windows open, closing the first leaves one entry and reports nothing; closing the
    // second does.
    if (views_.empty()) lifecycle_.last_window_closed();
}

LRESULT CALLBACK Win32Backend::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* view = reinterpret_cast<View*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // True during creation, before create_window stores the pointer, and again after WM_DESTROY
    // has cleared it.
    if (!view) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
    case WM_SIZE:
        view->backend->fit_web_view(*view);
        return 0;
    case WM_DPICHANGED: {
        // Windows suggests the same logical size on the new monitor.
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        // Asked each time because the limits are logical sizes: a least width of 400 is 600 pixels
        // plus the frame at 144 dpi and 400 plus the frame at 96.
        const UINT dpi = GetDpiForWindow(window);
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
        // One limit may be set without the other; a missing least size counts as 0, which leaves
        // just the frame.
        if (view->config.min_width || view->config.min_height) {
            const SIZE least = outer_size(view->config.min_width.value_or(0), view->config.min_height.value_or(0),
                                          style, dpi);
            limits->ptMinTrackSize = POINT{least.cx, least.cy};
        }
        if (view->config.max_width || view->config.max_height) {
            // A missing greatest size becomes 32767 logical pixels, in effect no limit.
            const SIZE most = outer_size(view->config.max_width.value_or(32767), view->config.max_height.value_or(32767),
                                         style, dpi);
            limits->ptMaxTrackSize = POINT{most.cx, most.cy};
        }
        return 0;
    }
    case WM_DESTROY:
        // Cleared first, because window_destroyed may release the last reference to the view and
        // the window still receives WM_NCDESTROY afterwards.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        view->backend->window_destroyed(view);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

Result<std::unique_ptr<Backend>> make_backend(BackendParts parts) {
    auto backend = std::make_unique<Win32Backend>(parts);
    // On failure the error is returned and the half-made backend destroyed; its destructor undoes
    // only the steps that were completed.
    KESTRUNE_TRY(backend->initialise());
    return backend;
}

}  // namespace kestrune::shell
