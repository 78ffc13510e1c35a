#include "lib/http.h"

#include "lib/transfer_limits.h"
#include "lib/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>

namespace kestrune::http {
namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool tchar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Lower-case names first, as curl and most tools do. Upper-case HTTP_PROXY is
// skipped inside a CGI request, where a client could set it as a header.
std::string environment_proxy(std::string_view scheme) {
    std::optional<std::string> proxy;
    if (scheme == "https") {
        proxy = environment("https_proxy");
        if (!proxy) proxy = environment("HTTPS_PROXY");
    } else {
        proxy = environment("http_proxy");
        if (!proxy && !std::getenv("REQUEST_METHOD")) proxy = environment("HTTP_PROXY");
    }
    if (!proxy) proxy = environment("all_proxy");
    if (!proxy) proxy = environment("ALL_PROXY");
    return proxy.value_or("");
}

std::string environment_no_proxy() {
    auto list = environment("no_proxy");
    if (!list) list = environment("NO_PROXY");
    return list.value_or("");
}

// A CA file is a few hundred KiB; a path that names a device or a huge file is not one.
constexpr std::uintmax_t kMaxCaFileBytes = std::uintmax_t{16} << 20;
constexpr long kReceiveBufferBytes = 512L << 10;
// All response heads of one request together (redirects and interim responses included).
constexpr std::size_t kMaxHeadBytes = std::size_t{64} << 10;

// A whole file of at most `limit` bytes, or nothing.
std::optional<std::string> read_small_file(const std::string& path, std::uintmax_t limit) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > limit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than announced, to notice a file that grew meanwhile.
    std::string contents(static_cast<std::size_t>(size) + 1, '\0');
    in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (in.bad() || static_cast<std::uintmax_t>(in.gcount()) > size) return std::nullopt;
    contents.resize(static_cast<std::size_t>(in.gcount()));
    return contents;
}

// The system bundle plus the file named by SSL_CERT_FILE, so that a private CA can be
// trusted without losing the public ones. Only a regular file of sane size counts.
std::optional<std::string> extra_ca_bundle(CURL* easy, const HttpRequestOptions& options) {
    const auto extra_path = environment("SSL_CERT_FILE");
    if (!extra_path) return std::nullopt;
    auto extra = read_small_file(*extra_path, kMaxCaFileBytes);
    if (!extra) return std::nullopt;
    std::string bundle;
    if (auto system = options.system_certificates ? options.system_certificates() : std::nullopt) {
        bundle = std::move(*system) + '\n';
    } else if (char* system_path = nullptr;
               curl_easy_getinfo(easy, CURLINFO_CAINFO, &system_path) == CURLE_OK && system_path != nullptr) {
        if (auto file = read_small_file(system_path, kMaxCaFileBytes)) bundle = std::move(*file) + '\n';
    }
    return bundle + *extra;
}

// RFC 9110: digits only; a repeated or comma-listed value must agree with itself.
Result<std::optional<std::uint64_t>> content_length(const HeaderList& headers) {
    std::optional<std::uint64_t> length;
    for (const auto& [name, value] : headers) {
        if (!same_header_name(name, "Content-Length")) continue;
        std::string_view rest = value;
        for (;;) {
            const auto comma = rest.find(',');
            const std::string item = trimmed(rest.substr(0, comma));
            std::uint64_t number = 0;
            if (item.empty() || item.size() > 19 ||
                !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return fail("invalid Content-Length `" + value + "`");
            }
            for (char c : item) number = number * 10 + static_cast<std::uint64_t>(c - '0');
            if (length && *length != number) return fail("conflicting Content-Length values");
            length = number;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return length;
}

// A URL as error texts show it: a password in it is masked.
std::string shown(const std::string& text) {
    auto parsed = url::parse(text);
    if (!parsed || parsed->password.empty()) return text;
    parsed->password = "***";
    return parsed->text();
}

using Clock = std::chrono::steady_clock;

std::string describe_duration(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

std::string stall_text(const TransferLimits& limits) {
    if (limits.stall_bytes <= 1) return "the server sent nothing for " + describe_duration(limits.stall_window);
    return "the server sent less than " + describe_bytes(limits.stall_bytes) + " in " +
           describe_duration(limits.stall_window);
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether the TCP connection, and for https the TLS handshake, were finished.
bool connected(CURL* easy, std::string_view scheme) {
    curl_off_t at = 0;
    curl_easy_getinfo(easy, scheme == "https" ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &at);
    return at > 0;
}

// The state of one request across its redirects; the response members describe the
// response being read now.
struct Transfer {
    const HeadHandler* on_head = nullptr;
    const PieceHandler* on_piece = nullptr;
    CURL* easy = nullptr;
    TransferLimits limits;

    // The current hop and its response.
    std::string scheme;
    bool connected = false;
    HeaderList headers;
    long status_line_code = 0;
    std::optional<std::string> location;
    bool head_complete = false;  // the final response's head has been read
    bool redirecting = false;    // the head read is a redirect to follow
    bool head_sent = false;
    bool head_delivered = false;  // sent and accepted: what fails now fails in the body
    bool stopped = false;  // the caller asked to stop
    std::optional<std::string> failure;  // why a callback ended the transfer

    // The whole request.
    std::size_t head_bytes = 0;
    std::uint64_t received = 0;  // head and body bytes of every response
    std::uint64_t mark_bytes = 0;
    Clock::time_point mark_time = Clock::now();
    HttpResponseHead head;

    void begin_hop(std::string_view hop_scheme) {
        begin_response();
        scheme = hop_scheme;
        connected = false;
    }

    void begin_response() {
        headers.clear();
        status_line_code = 0;
        location.reset();
        head_complete = false;
        redirecting = false;
    }

    // A stall is a window in which fewer than stall_bytes arrived; counting from the last
    // moment the count was met catches both silence and a trickle.
    bool note_progress(std::size_t bytes) {
        received += bytes;
        const auto now = Clock::now();
        if (!connected && bytes > 0) {
            // Bytes arrive only over a connection that stands.
            connected = true;
            mark_time = now;
        }
        if (received - mark_bytes >= limits.stall_bytes) {
            mark_bytes = received;
            mark_time = now;
            return true;
        }
        if (now - mark_time < limits.stall_window) return true;
        failure = stall_text(limits);
        return false;
    }

    Result<void> deliver_head() {
        head_sent = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        head.status = status != 0 ? status : status_line_code;
        head.headers = headers;
        char* effective = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) head.url = effective;
        head.content_length = KESTRUNE_TRY(content_length(headers));
        head_delivered = true;
        if (*on_head && !(*on_head)(head)) stopped = true;
        return {};
    }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    transfer.head_bytes += line.size();
    if (transfer.head_bytes > kMaxHeadBytes) {
        transfer.failure = "the response head is larger than the limit of " + describe_bytes(kMaxHeadBytes);
        return 0;
    }
    if (!transfer.note_progress(line.size())) return 0;
    if (line.starts_with("HTTP/")) {
        // A new response begins (an interim 1xx before the real one).
        transfer.begin_response();
        const auto space = line.find(' ');
        transfer.status_line_code = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
        const long code = transfer.status_line_code;
        transfer.redirecting = is_redirect(code) && transfer.location;
        transfer.head_complete = code >= 200 && !transfer.redirecting;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::string value = trimmed(line.substr(colon + 1));
        if (same_header_name(name, "Location") && !transfer.location) transfer.location = value;
        transfer.headers.emplace_back(std::move(name), std::move(value));
    }
    return size * count;
}

std::size_t on_body_piece(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    // A redirect's body is never read: its head says all, and the body could be endless.
    if (transfer.redirecting) return 0;
    if (!transfer.note_progress(size * count)) return 0;
    if (!transfer.head_sent) {
        if (auto ok = transfer.deliver_head(); !ok) {
            transfer.failure = ok.error().text;
            return 0;
        }
    }
    if (transfer.stopped) return 0;
    if (*transfer.on_piece && !(*transfer.on_piece)(std::string_view(data, size * count))) {
        transfer.stopped = true;
        return 0;
    }
    return size * count;
}

// Called about once a second even while nothing arrives, so silence is noticed. Setting up
// the connection has a bound of its own; the stall window opens once it stands.
int on_progress_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.connected) {
        if (!connected(transfer.easy, transfer.scheme)) return 0;
        transfer.connected = true;
        transfer.mark_time = Clock::now();
    }
    return transfer.note_progress(0) ? 0 : 1;
}

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// The absolute URL a Location leads to from `base`, resolved as libcurl itself would.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, location.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
        return std::nullopt;
    }
    char* text = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string resolved(text);
    curl_free(text);
    return resolved;
}

bool same_origin(const url::Url& a, const url::Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Credentials meant for the first host; they never follow a redirect to another origin.
bool sensitive_header(std::string_view name) {
    return same_header_name(name, "Authorization") || same_header_name(name, "Cookie") ||
           same_header_name(name, "Proxy-Authorization");
}

Result<List> header_list(const HeaderList& headers, bool with_credentials) {
    List list;
    for (const auto& [name, value] : headers) {
        if (!with_credentials && sensitive_header(name)) continue;
        // curl sends "Name;" as a header with an empty value; "Name:" would remove it.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) return fail("error building the HTTP client: out of memory");
        (void)list.release();
        list.reset(grown);
    }
    return list;
}

// curl takes time limits as a long, which is 32 bits on Windows.
long clamped_ms(std::chrono::milliseconds duration) {
    return static_cast<long>(std::clamp<std::int64_t>(duration.count(), 1, std::numeric_limits<long>::max()));
}

// The settings that hold for every hop of a request.
void set_up(CURL* handle, Transfer& transfer, const HttpRequestOptions& options, char* error_buffer) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, hop by hop, so that each hop's scheme and origin are seen.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    if (!options.user_agent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_piece);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress_tick);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, clamped_ms(transfer.limits.connect));
    // Installers are hundreds of MiB: large reads mean few callbacks and few system calls.
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);

    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST,
                     options.accept_invalid_certs || options.accept_invalid_hostnames ? 0L : 2L);
}

// Where one hop goes: the address as text (as libcurl resolved it) and parsed.
struct Address {
    std::string text;
    url::Url url;
};

// Points the handle at one hop: its address, the headers it may carry (credentials only to the
// first origin), its proxy and what is left of the time limit. libcurl reads the returned list
// in place during the hop.
Result<List> aim_at(CURL* handle, const Address& hop, bool first_origin, const HttpRequestOptions& options,
                    std::optional<std::chrono::milliseconds> remaining) {
    auto headers = KESTRUNE_TRY(header_list(options.headers, first_origin));
    std::string proxy = options.proxy ? *options.proxy : environment_proxy(hop.url.scheme);
    const std::string no_proxy = options.proxy ? std::string() : environment_no_proxy();
    if (proxy.empty() && options.system_proxy) proxy = options.system_proxy(hop.text).value_or("");
    curl_easy_setopt(handle, CURLOPT_URL, hop.text.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy.c_str());
    // Zero means "no limit" to curl; a limit that has run out means fail at once.
    if (remaining) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, clamped_ms(*remaining));
    return headers;
}

// The hop a redirect from `from` to `location` leads to, or why it is not followed.
Result<Address> redirect_target(const Address& from, const std::string& location) {
    const std::string refused = "error following redirect for url (" + shown(from.text) + "): ";
    const auto next = resolve_location(from.text, location);
    auto next_url = next ? url::parse(*next) : fail("invalid URL");
    if (!next_url) return fail(refused + "the redirect location is not a valid URL");
    if (next_url->scheme != "http" && next_url->scheme != "https") {
        return fail(refused + "a redirect to `" + next_url->scheme + "` is refused; only http and https are followed");
    }
    // Over https the answer's transport is its only protection against a network attacker.
    if (from.url.scheme == "https" && next_url->scheme != "https") {
        return fail(refused + "a redirect from https to http is refused");
    }
    return Address{*next, std::move(*next_url)};
}

// What the request ends with after a hop that was not a redirect to follow: the head the
// caller took (or stopped at), or the failure, with `detail` libcurl's own words for it.
HttpResult hop_result(Transfer& transfer, CURLcode code, const std::string& detail, const std::string& address,
                      std::optional<std::chrono::milliseconds> remaining) {
    const std::string sending_error = "error sending request for url (" + shown(address) + ")";
    if (transfer.failure) {
        return fail((transfer.head_delivered ? "error reading response body from url (" + shown(transfer.head.url) + ")"
                                             : sending_error) +
                    ": " + *transfer.failure);
    }
    if (transfer.stopped) return transfer.head;
    if (code == CURLE_OK) {
        if (!transfer.head_sent) {
            if (auto ok = transfer.deliver_head(); !ok) return fail(sending_error + ": " + ok.error().text);
        }
        return transfer.head;
    }
    if (code == CURLE_OPERATION_TIMEDOUT && !connected(transfer.easy, transfer.scheme) &&
        (!remaining || *remaining > transfer.limits.connect)) {
        return fail(sending_error + ": the connection was not set up within " + describe_duration(transfer.limits.connect));
    }
    // What failed now is the connection itself, unless it was the time limit.
    const FailureCause cause = code != CURLE_OPERATION_TIMEDOUT ? FailureCause::ConnectionLost : FailureCause::Other;
    if (transfer.head_complete) {
        // The head arrived whole; the body did not.
        if (!transfer.head_sent) {
            if (auto ok = transfer.deliver_head(); !ok) return fail(sending_error + ": " + ok.error().text);
            if (transfer.stopped) return transfer.head;
        }
        return std::unexpected(HttpFailure(
            Error{"error reading response body from url (" + shown(transfer.head.url) + "): " + detail}, cause));
    }
    return std::unexpected(HttpFailure(Error{sending_error + ": " + detail}, cause));
}

}  // namespace

bool valid_header_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return tchar(static_cast<unsigned char>(c)); });
}

bool valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7f;
    });
}

Result<void> check_header(std::string_view name, std::string_view value) {
    if (!valid_header_name(name)) return fail("invalid HTTP header name");
    if (!valid_header_value(value)) return fail("failed to parse header value");
    return {};
}

bool same_header_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

Result<void> check_options(const HttpRequestOptions& options) {
    for (const auto& [name, value] : options.headers) KESTRUNE_TRY(check_header(name, value));
    if (!valid_header_value(options.user_agent)) return fail("failed to parse header value");
    if (options.proxy) {
        auto proxy = url::parse(*options.proxy);
        if (!proxy) return fail("error building the HTTP client: invalid proxy URL: " + proxy.error().text);
        static constexpr std::string_view kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
        if (std::find(std::begin(kSchemes), std::end(kSchemes), proxy->scheme) == std::end(kSchemes)) {
            return fail("error building the HTTP client: unsupported proxy scheme `" + proxy->scheme + "`");
        }
    }
    if (options.max_redirects < 0) return fail("error building the HTTP client: negative redirect limit");
    return {};
}

std::optional<std::string> header_value(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (same_header_name(key, name)) return value;
    }
    return std::nullopt;
}

HttpResult http_get(const std::string& url, const HttpRequestOptions& options, const HeadHandler& on_head,
                    const PieceHandler& on_piece) {
    KESTRUNE_TRY(check_options(options));
    const auto first = url::parse(url);
    if (!first) return fail("error sending request for url (" + shown(url) + "): " + first.error().text);
    if (first->scheme != "http" && first->scheme != "https") {
        return fail("error sending request for url (" + shown(url) + "): URL scheme is not allowed");
    }

    global_init();
    Easy easy(curl_easy_init());
    if (!easy) return fail("error building the HTTP client: libcurl could not start");
    CURL* handle = easy.get();

    Transfer transfer;
    transfer.on_head = &on_head;
    transfer.on_piece = &on_piece;
    transfer.easy = handle;
    transfer.limits = transfer_limits();
    char error_buffer[CURL_ERROR_SIZE] = {};
    set_up(handle, transfer, options, error_buffer);
    // libcurl reads the bundle in place: it lives as long as the request.
    const auto bundle = extra_ca_bundle(handle, options);
    if (bundle) {
        curl_blob blob{const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    }

    const auto started = Clock::now();
    Address current{url, *first};
    for (int hop = 0;; ++hop) {
        std::optional<std::chrono::milliseconds> remaining;
        if (options.timeout) {
            remaining = *options.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        }
        const auto headers = KESTRUNE_TRY(aim_at(handle, current, same_origin(current.url, *first), options, remaining));

        transfer.begin_hop(current.url.scheme);
        error_buffer[0] = '\0';
        const CURLcode code = curl_easy_perform(handle);

        if (transfer.redirecting && !transfer.failure) {
            if (hop == options.max_redirects) return fail("error following redirect for url (" + shown(current.text) + ")");
            current = KESTRUNE_TRY(redirect_target(current, *transfer.location));
            continue;
        }
        const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
        return hop_result(transfer, code, detail, current.text, remaining);
    }
}

}  // namespace kestrune::http
