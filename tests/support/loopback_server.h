// A small HTTP/1.1 server on 127.0.0.1 for tests that need exact bytes on the
// wire: the handler writes status lines, headers and body pieces itself, may
// pause between them and may cut the connection. Optionally speaks TLS.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kestrune::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string target;  // as on the request line
    Headers headers;     // in received order

    // The first value of a header, names compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> header_values(std::string_view name) const;
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual void send(std::string_view bytes) = 0;
    // Waits, but returns early when the server is being stopped.
    virtual void pause(std::chrono::milliseconds duration) = 0;
    // Ends the connection now; later requests on it are not read.
    virtual void close() = 0;
    // True once closed here or by the client (a send failed).
    virtual bool closed() const = 0;
};

// A complete response with Content-Length and "Connection: close".
std::string response(int status, std::string_view body = {}, const Headers& headers = {});

struct TlsFiles {
    std::filesystem::path cert;
    std::filesystem::path key;
    // When set (an OpenSSL version constant such as TLS1_1_VERSION), the newest version the
    // server speaks; older versions and their ciphers are then allowed too.
    int max_version = 0;
};

class LoopbackServer {
public:
    using Handler = std::function<void(Connection&, const Request&)>;

    explicit LoopbackServer(Handler handler, std::optional<TlsFiles> tls = std::nullopt);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" + path (https for a TLS server).
    std::string url(std::string_view path = "/") const;
    std::vector<Request> requests() const;

private:
    struct Impl;
    void accept_loop();
    void serve(int fd);

    Handler handler_;
    std::shared_ptr<void> tls_context_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stop_signal_;
    std::vector<Request> requests_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
    std::thread acceptor_;
};

// A port on 127.0.0.1 on which nothing listens (bound, then released).
std::uint16_t unused_port();

}  // namespace kestrune::testing
