/*
 * Keeps one TCP connection for the process and moves JSON lines over it in both directions.
 * `connect` opens the socket, creates a message-only window on the calling thread and starts a
 * detached reader thread. The reader splits the stream into lines and queues each message as a
 * task; a window message then makes the connecting thread run the queue, so the receiver is called
 * there and not on the reader. Sending happens directly on the calling thread, under a lock of its
 * own. A relay that is lost, silent or garbled ends the process.
 */
#include "relay_link.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <thread>

namespace webview2_standin {

namespace {

constexpr wchar_t kWindowClass[] = L"KestruneWebView2StandIn";
constexpr UINT kRunPosted = WM_APP + 7;
constexpr int kConnectSeconds = 5;
// The relay says it is alive every two seconds; this long without a word ends the program.
constexpr DWORD kSilenceMs = 10000;
RelayLink* g_link = nullptr;

void lost(const char* why) {
    std::fprintf(stderr, "WebView2 stand-in: %s; the program is ended\n", why);
    // TerminateProcess runs no exit handlers, so the text has to be flushed before it.
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
}

SOCKET connect_within(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return INVALID_SOCKET;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.substr(0, colon).c_str(), address.substr(colon + 1).c_str(), &hints, &found) != 0)
        return INVALID_SOCKET;
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long nonblocking = 1;
    // Non-blocking, so that connect returns at once and the select below can limit the wait to
    // kConnectSeconds.
    ioctlsocket(socket, FIONBIO, &nonblocking);
    ::connect(socket, found->ai_addr, static_cast<int>(found->ai_addrlen));
    freeaddrinfo(found);
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval limit{kConnectSeconds, 0};
    // A connection made shows in the writable set, a refused one in the failed set; 0 from select
    // means that the time ran out.
    if (select(0, nullptr, &writable, &failed, &limit) != 1 || !FD_ISSET(socket, &writable)) {
        closesocket(socket);
        return INVALID_SOCKET;
    }
    nonblocking = 0;
    // Blocking again, because the reader waits inside recv and SO_RCVTIMEO limits that wait only
    // in blocking mode.
    ioctlsocket(socket, FIONBIO, &nonblocking);
    BOOL no_delay = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
    const DWORD silence = kSilenceMs;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&silence), sizeof silence);
    return socket;
}

}  // namespace

RelayLink* RelayLink::current() { return g_link; }

HRESULT RelayLink::connect(const std::string& address) {
    if (g_link) return S_OK;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return E_FAIL;
    SOCKET socket = connect_within(address);
    if (socket == INVALID_SOCKET) return HRESULT_FROM_WIN32(WSAECONNREFUSED);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &RelayLink::window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    RegisterClassExW(&window_class);
    HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!window) {
        closesocket(socket);
        return HRESULT_FROM_WIN32(GetLastError());
    }
    // Lives as long as the process: the program may call into the stand-in until it ends.
    g_link = new RelayLink(socket, window);
    // Started after g_link is set, because the reader goes through that pointer from its first
    // step.
    std::thread([] { g_link->read_until_closed(); }).detach();
    return S_OK;
}

void RelayLink::send(const nlohmann::json& message) {
    // There is no indentation, and line breaks within strings are escaped, so the added newline is
    // the only one in the line. Invalid UTF-8 is replaced, where the default handler would throw.
    const std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // Held for the whole loop: one ::send may take only part of the line, and another thread's
    // text must not land in between.
    std::lock_guard lock(send_mutex_);
    for (std::size_t sent = 0; sent < line.size();) {
        const int now = ::send(socket_, line.data() + sent, static_cast<int>(line.size() - sent), 0);
        if (now <= 0) return;  // the reader notices the loss and ends the process
        sent += static_cast<std::size_t>(now);
    }
}

void RelayLink::post(std::function<void()> task) {
    {
        std::lock_guard lock(tasks_mutex_);
        tasks_.push_back(std::move(task));
    }
    PostMessageW(window_, kRunPosted, 0, 0);
}

bool RelayLink::on_ui_thread(const char* method) {
    if (GetCurrentThreadId() == ui_thread_) return true;
    send({{"op", "wrongThread"}, {"method", method}});
    return false;
}

void RelayLink::run_posted() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(tasks_mutex_);
        // The queue is emptied before anything runs, so tasks run without the lock and may post
        // more. One window message can serve several tasks; the messages after it may then find an
        // empty queue.
        due.swap(tasks_);
    }
    for (auto& task : due) task();
}

LRESULT CALLBACK RelayLink::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunPosted && g_link) {
        g_link->run_posted();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void RelayLink::read_until_closed() {
    std::string pending;
    char buffer[65536];
    for (;;) {
        const int got = recv(socket_, buffer, sizeof buffer, 0);
        if (got < 0 && WSAGetLastError() == WSAETIMEDOUT) lost("the relay was silent for 10 s");
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        // One recv can bring half a line or several lines. Whatever follows the last newline stays
        // in `pending` until the rest arrives.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            auto message = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            if (message.is_discarded()) lost("the relay sent a line that is not JSON");
            // Its arrival has already restarted the receive timeout, which is its whole purpose
            // here.
            if (message.value("op", "") == "alive") continue;
            post([this, message = std::move(message)] {
                if (receiver_) receiver_(message);
            });
        }
    }
    // The relay ends the run when it fails; a relay that is gone leaves the page nowhere to go.
    // Ended from here, not from the UI thread: a program whose loop hangs must end too.
    lost("the relay closed the connection");
}

}  // namespace webview2_standin
