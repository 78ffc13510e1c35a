// The stand-in's one connection to the relay on the Linux side, which drives a real Chromium.
// Messages are JSON objects, one per line, each way; the relay's messages are handed to the
// receiver on the thread that connected (the program's UI thread) through a message-only
// window, so every event reaches the program through its own message loop, as the runtime
// raises them. Losing the relay, or ten seconds without a word from it (it says it is alive
// every two), ends the process with a message: a test must never hang on a peer that went away
// or stopped.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>
#include <winsock2.h>
#include <windows.h>

namespace webview2_standin {

class RelayLink {
public:
    using Receiver = std::function<void(const nlohmann::json&)>;

    // The process's link, once connected.
    static RelayLink* current();
    // Connects to KESTRUNE_WEBVIEW2_RELAY (host:port) within a few seconds; the calling thread's
    // message loop is where messages and posted tasks will run.
    static HRESULT connect(const std::string& address);

    void send(const nlohmann::json& message);
    void set_receiver(Receiver receiver) { receiver_ = std::move(receiver); }
    // Runs `task` on the connecting thread from its message loop, after what is queued already.
    void post(std::function<void()> task);
    // WebView2's objects are single-threaded: a call from another thread than the one that made
    // the environment is reported to the relay and fails with RPC_E_WRONG_THREAD.
    bool on_ui_thread(const char* method);

private:
    RelayLink(SOCKET socket, HWND window) : socket_(socket), window_(window), ui_thread_(GetCurrentThreadId()) {}
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void read_until_closed();
    void run_posted();

    SOCKET socket_;
    HWND window_;
    const DWORD ui_thread_;
    Receiver receiver_;
    std::mutex send_mutex_;
    std::mutex tasks_mutex_;
    std::vector<std::function<void()>> tasks_;
};

}  // namespace webview2_standin
