/*
 * Accepts loopback connections on one thread and serves each on a thread of its own, which does
 * the optional TLS handshake, parses request heads, records them and calls the handler. The
 * handler answers through a SocketConnection, which hides whether bytes go through OpenSSL or
 * straight to the socket. One mutex guards the recorded requests and the open descriptors, and
 * also backs the wait in pause(). Shutdown relies on order: set the flag, wake blocked calls, join
 * the acceptor, then join the workers.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

namespace kestrune::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // The casts matter since std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
    }
    // Codes without a case still give a well-formed status line: 503 becomes "HTTP/1.1 503
    // Status".
    return "Status";
}

int listening_socket(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so the kernel picks a free one at bind; getsockname then reads back
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Borrows the descriptor, the SSL object and the server's stop state; serve() owns or outlives
// them all and does the actual closing.
class SocketConnection : public Connection {
public:
    SocketConnection(int fd, SSL* ssl, const std::atomic<bool>& stopping, std::mutex& mutex,
                     std::condition_variable& stop_signal)
        : fd_(fd), ssl_(ssl), stopping_(stopping), mutex_(mutex), stop_signal_(stop_signal) {}

    void send(std::string_view bytes) override {
        while (!closed_ && !bytes.empty()) {
            const long sent = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                   : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                closed_ = true;
                return;
            }
            // A write may take only part of the bytes, so the loop goes on with the rest.
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    void pause(std::chrono::milliseconds duration) override {
        // This is the server's own mutex, so a caller already holding it would deadlock. The wait
        // releases it, and the predicate ignores spurious wakeups.
        std::unique_lock lock(mutex_);
        stop_signal_.wait_for(lock, duration, [&] { return stopping_.load(); });
    }

    void close() override { closed_ = true; }
    bool closed() const override { return closed_; }

    // Reads one request head; false at end of stream or on a malformed head.
    bool read_request(Request& request) {
        std::size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
            char chunk[4096];
            const long got = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            pending_.append(chunk, static_cast<std::size_t>(got));
        }
        const std::string head = pending_.substr(0, end);
        // Bytes past the blank line stay in pending_ for the next call, since one read may bring
        // more than one head.
        pending_.erase(0, end + 4);
        std::size_t line_end = head.find("\r\n");
        const std::string line = head.substr(0, line_end);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // 4, "/a".
        const auto first_space = line.find(' ');
        const auto second_space = line.find(' ', first_space + 1);
        if (first_space == std::string::npos || second_space == std::string::npos) return false;
        request.method = line.substr(0, first_space);
        request.target = line.substr(first_space + 1, second_space - first_space - 1);
        while (line_end != std::string::npos) {
            const auto start = line_end + 2;
            line_end = head.find("\r\n", start);
            // The head was cut before its final line break, so the last field has none and runs to
            // the end.
            const std::string field = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            const auto colon = field.find(':');
            if (colon == std::string::npos) continue;
            std::string value = field.substr(colon + 1);
            // A value of blanks alone finds no other character, and erasing up to npos leaves it
            // empty.
            value.erase(0, value.find_first_not_of(" \t"));
            request.headers.emplace_back(field.substr(0, colon), value);
        }
        return true;
    }

private:
    int fd_;
    SSL* ssl_;
    const std::atomic<bool>& stopping_;
    std::mutex& mutex_;
    std::condition_variable& stop_signal_;
    bool closed_ = false;
    std::string pending_;
};

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

std::vector<std::string> Request::header_values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) values.push_back(value);
    }
    return values;
}

std::string response(int status, std::string_view body, const Headers& headers) {
    std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
    for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    bytes += body;
    return bytes;
}

LoopbackServer::LoopbackServer(Handler handler, std::optional<TlsFiles> tls) : handler_(std::move(handler)) {
    // OpenSSL writes through write(2); a client that already hung up must not end
    // the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (tls) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        // Owned before the files are loaded, so the throw below still frees the context.
        tls_context_ = std::shared_ptr<void>(context, [](void* c) { SSL_CTX_free(static_cast<SSL_CTX*>(c)); });
        if (SSL_CTX_use_certificate_chain_file(context, tls->cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("cannot load the test server certificate");
        }
        if (tls->max_version != 0) {
            // Widening the version range may not suffice, as OpenSSL's security level can still
            // rule out old protocols and ciphers.
            SSL_CTX_set_security_level(context, 0);
            SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
            SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
            SSL_CTX_set_max_proto_version(context, tls->max_version);
        }
    }
    // The socket listens before the constructor returns, so clients can connect at once, even if
    // the acceptor has not run yet.
    listen_fd_ = listening_socket(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    {
        // accept_loop() checks the flag under this same lock, so a new connection is either listed
        // here and shut down, or closed there. Shutting down wakes a blocked read but leaves
        // closing to the worker.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    stop_signal_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The acceptor adds to workers_, so it must end before that list is walked. The mutex is not
    // held here because each worker needs it to finish.
    acceptor_.join();
    ::close(listen_fd_);
    for (auto& worker : workers_) worker.join();
}

std::string LoopbackServer::url(std::string_view path) const {
    return std::string(tls_context_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<Request> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackServer::serve(int fd) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, SSL_free);
    bool ready = true;
    if (tls_context_) {
        ssl.reset(SSL_new(static_cast<SSL_CTX*>(tls_context_.get())));
        SSL_set_fd(ssl.get(), fd);
        // A client that refuses our certificate ends the handshake here.
        ready = SSL_accept(ssl.get()) == 1;
    }
    SocketConnection connection(fd, ssl.get(), stopping_, mutex_, stop_signal_);
    Request request;
    while (ready && !stopping_ && !connection.closed() && connection.read_request(request)) {
        {
            // Recorded before the handler runs, so a test that has seen the response also finds
            // the request. The lock ends before the call because pause() takes it.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        handler_(connection, request);
        // read_request() appends headers, so without this reset those of the previous request
        // would carry over.
        request = {};
    }
    // A connection closed by the handler or a failed send gets no TLS goodbye, so the client sees
    // an abrupt cut.
    if (ssl && !connection.closed()) SSL_shutdown(ssl.get());
    // Unlisting and closing share one lock: the kernel reuses descriptor numbers, and the
    // destructor could otherwise shut down an unrelated one.
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

std::uint16_t unused_port() {
    std::uint16_t port = 0;
    const int fd = listening_socket(port);
    ::close(fd);
    return port;
}

}  // namespace kestrune::testing
