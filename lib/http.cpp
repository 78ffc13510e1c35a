#include "lib/http.h"

#include "lib/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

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

// The system bundle plus the file named by SSL_CERT_FILE, so that a private CA
// can be trusted without losing the public ones.
std::optional<std::string> extra_ca_bundle(CURL* easy) {
    const auto extra_path = environment("SSL_CERT_FILE");
    if (!extra_path) return std::nullopt;
    std::ifstream extra(*extra_path, std::ios::binary);
    if (!extra) return std::nullopt;
    std::ostringstream bundle;
    char* system_path = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &system_path) == CURLE_OK && system_path != nullptr) {
        if (std::ifstream system(system_path, std::ios::binary); system) bundle << system.rdbuf() << '\n';
    }
    bundle << extra.rdbuf();
    return bundle.str();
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

struct Transfer {
    const HeadHandler* on_head = nullptr;
    const PieceHandler* on_piece = nullptr;
    CURL* easy = nullptr;
    HeaderList headers;
    long status_line_code = 0;
    bool has_location = false;
    bool head_complete = false;  // the final response's head has been read
    bool head_sent = false;
    bool stopped = false;  // the caller asked to stop
    std::optional<Error> error;
    HttpResponseHead head;

    Result<void> deliver_head() {
        head_sent = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        head.status = status != 0 ? status : status_line_code;
        head.headers = headers;
        char* effective = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) head.url = effective;
        auto length = content_length(headers);
        if (!length) return std::unexpected(length.error());
        head.content_length = *length;
        if (*on_head && !(*on_head)(head)) stopped = true;
        return {};
    }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a redirect or an interim 1xx).
        transfer.headers.clear();
        transfer.has_location = false;
        transfer.head_complete = false;
        const auto space = line.find(' ');
        transfer.status_line_code = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
        const long code = transfer.status_line_code;
        const bool redirect = (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) && transfer.has_location;
        transfer.head_complete = code >= 200 && !redirect;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        if (same_header_name(name, "Location")) transfer.has_location = true;
        transfer.headers.emplace_back(std::move(name), trimmed(line.substr(colon + 1)));
    }
    return size * count;
}

std::size_t on_body_piece(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.head_sent) {
        if (auto ok = transfer.deliver_head(); !ok) {
            transfer.error = ok.error();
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
    for (const auto& [name, value] : options.headers) {
        if (auto header = check_header(name, value); !header) return header;
    }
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

Result<HttpResponseHead> http_get(const std::string& url, const HttpRequestOptions& options,
                                  const HeadHandler& on_head, const PieceHandler& on_piece) {
    if (auto ok = check_options(options); !ok) return std::unexpected(ok.error());
    const std::string sending_error = "error sending request for url (" + shown(url) + ")";
    auto parsed = url::parse(url);
    if (!parsed) return fail(sending_error + ": " + parsed.error().text);
    if (parsed->scheme != "http" && parsed->scheme != "https") {
        return fail(sending_error + ": URL scheme is not allowed");
    }

    global_init();
    Easy easy(curl_easy_init());
    if (!easy) return fail("error building the HTTP client: libcurl could not start");
    CURL* handle = easy.get();

    List header_list;
    for (const auto& [name, value] : options.headers) {
        // curl sends "Name;" as a header with an empty value; "Name:" would remove it.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        if (grown == nullptr) return fail("error building the HTTP client: out of memory");
        (void)header_list.release();
        header_list.reset(grown);
    }

    Transfer transfer;
    transfer.on_head = &on_head;
    transfer.on_piece = &on_piece;
    transfer.easy = handle;
    char error_buffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    if (!options.user_agent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_piece);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (options.timeout) {
        // Zero means "no limit" to curl; a zero limit here means fail at once.
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(options.timeout->count())));
    }

    const std::string proxy = options.proxy ? *options.proxy : environment_proxy(parsed->scheme);
    const std::string no_proxy = options.proxy ? std::string() : environment_no_proxy();
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy.c_str());

    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST,
                     options.accept_invalid_certs || options.accept_invalid_hostnames ? 0L : 2L);
    const auto bundle = extra_ca_bundle(handle);
    if (bundle) {
        curl_blob blob{const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    }

    const CURLcode code = curl_easy_perform(handle);
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);

    if (transfer.error) return fail(sending_error + ": " + transfer.error->text);
    if (transfer.stopped) return transfer.head;
    if (code == CURLE_OK) {
        if (!transfer.head_sent) {
            if (auto ok = transfer.deliver_head(); !ok) return fail(sending_error + ": " + ok.error().text);
        }
        return transfer.head;
    }
    if (code == CURLE_TOO_MANY_REDIRECTS) {
        char* last = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &last);
        return fail("error following redirect for url (" + shown(last ? last : url) + ")");
    }
    if (transfer.head_complete) {
        // The head arrived whole; the body did not.
        if (!transfer.head_sent) {
            if (auto ok = transfer.deliver_head(); !ok) return fail(sending_error + ": " + ok.error().text);
            if (transfer.stopped) return transfer.head;
        }
        return fail("error reading response body from url (" + shown(transfer.head.url) + "): " + detail);
    }
    return fail(sending_error + ": " + detail);
}

}  // namespace kestrune::http
