#include "updater/download.h"

#include "lib/http.h"
#include "lib/transfer_limits.h"
#include "platform/memory.h"
#include "updater/check.h"
#include "updater/proving_buffer.h"
#include "updater/resume.h"
#include "updater/verify.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

namespace kestrune::updater {
namespace {

// The most taken up front on a server's word (its Content-Length); past it the buffer grows
// by doubling as the bytes really arrive.
constexpr std::uint64_t kMaxReserveBytes = std::uint64_t{256} << 20;
// From this size on a block is worth backing with large pages.
constexpr std::size_t kLargeBlockBytes = std::size_t{8} << 20;

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

}  // namespace

DownloadedBytes::DownloadedBytes(DownloadedBytes&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

DownloadedBytes& DownloadedBytes::operator=(DownloadedBytes&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
}

void DownloadedBytes::Free::operator()(std::uint8_t* block) const { std::free(block); }

void DownloadedBytes::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    void* block = std::realloc(data_.get(), capacity);
    if (block == nullptr) throw std::bad_alloc();
    (void)data_.release();
    data_.reset(static_cast<std::uint8_t*>(block));
    capacity_ = capacity;
    // Touching fresh memory page by page is what a large download costs most (measured:
    // 256 MiB in 4 KiB pages took seconds); large pages cut the faults 512-fold.
    if (capacity >= kLargeBlockBytes) platform::prefer_large_pages(block, capacity);
}

void DownloadedBytes::append(std::span<const std::uint8_t> piece) {
    if (piece.empty()) return;
    if (piece.size() > capacity_ - size_) {
        if (piece.size() > SIZE_MAX - size_) throw std::bad_alloc();
        const std::size_t needed = size_ + piece.size();
        std::size_t grown = std::max<std::size_t>(capacity_, 4096);
        while (grown < needed) grown = grown > SIZE_MAX / 2 ? needed : grown * 2;
        reserve(grown);
    }
    std::memcpy(data_.get() + size_, piece.data(), piece.size());
    size_ += piece.size();
}

std::string progress_json(const DownloadProgress& message) {
    // Written by hand: the member order ("event" before "data") is part of the message.
    struct Writer {
        std::string operator()(const DownloadStarted& started) const {
            const std::string length = started.content_length
                                           ? std::to_string(*started.content_length)
                                           : std::string("null");
            return R"({"event":"Started","data":{"contentLength":)" + length + "}}";
        }
        std::string operator()(const DownloadChunk& chunk) const {
            return R"({"event":"Progress","data":{"chunkLength":)" +
                   std::to_string(chunk.chunk_length) + "}}";
        }
        std::string operator()(const DownloadFinished&) const {
            return R"({"event":"Finished"})";
        }
    };
    return std::visit(Writer{}, message);
}

Result<Update> with_overrides(Update copy, const CallOverrides& overrides) {
    if (overrides.headers) {
        // Unlike the check, a download's own list keeps repeated names: all values are sent.
        HeaderList headers;
        headers.reserve(overrides.headers->size());
        for (const auto& [name, value] : *overrides.headers) {
            KESTRUNE_TRY(http::check_header(name, value));
            headers.emplace_back(name, value);
        }
        copy.headers = std::move(headers);
    }
    if (overrides.timeout) copy.timeout = *overrides.timeout;
    if (overrides.restart_after_install) copy.restart_after_install = *overrides.restart_after_install;
    return copy;
}

std::string status_text(long status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

std::string status_failure(long status) { return "`Download request failed with status: " + status_text(status) + "`"; }

namespace {

// How one request of a download ended, short of a failure that ends the download.
enum class RequestEnd {
    Whole,    // the answer ran to its end: every byte is kept (or the copy failed: finish() says so)
    Broken,   // the connection was lost after bytes were kept, and the server can send the rest
    Changed,  // the file changed on the server: all of it must come again
};

// What a step of a request decided: nothing while the request goes on, how it ended, or the
// failure that ends the download.
using Verdict = Result<std::optional<RequestEnd>>;

// One download: the requests it makes, the bytes kept across them, their proof and the
// progress reported.
class Download {
public:
    Download(const Update& update, const ProgressSink& on_progress, const CopySink& copy)
        : update_(update), on_progress_(on_progress), copy_(copy), limit_(transfer_limits().installer_bytes) {
        options_ = updater_request(update.headers, "application/octet-stream");
        options_.accept_invalid_certs = update.accept_invalid_certs;
        options_.accept_invalid_hostnames = update.accept_invalid_hostnames;
        options_.proxy = update.proxy;
        headers_ = options_.headers;
    }

    // The proof, the buffer and the copy made anew, so that no byte is proved twice: before the
    // first request, and whenever the file comes again from its first byte.
    Result<void> start_over() {
        const bool had_bytes = buffer_ && !buffer_->empty();
        buffer_.reset();
        if (had_bytes && copy_.restart) KESTRUNE_TRY(copy_.restart());
        proof_.emplace(proof_input(update_));
        buffer_.emplace(*proof_, copy_);
        point_.reset();
        return {};
    }

    // One request: for the whole file, or for the rest after the bytes kept. The `last` request
    // the download may make fails where another would have been asked for.
    Result<RequestEnd> request(bool last) {
        last_ = last;
        asked_from_ = buffer_->size();
        options_.headers = asked_from_ > 0 ? range_request(headers_, asked_from_, *point_) : headers_;
        // The caller's time limit covers the whole download, pauses and resumed requests included.
        if (update_.timeout) {
            options_.timeout = *update_.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - started_at_);
        }
        ended_ = std::nullopt;
        auto head = http::http_get(
            update_.download_url, options_,
            [this](const http::HttpResponseHead& answer) { return go_on(take_head(answer)); },
            [this](std::string_view piece) {
                report_progress(piece.size());
                // A failed copy makes receiving more in vain; finish() reports it.
                if (buffer_->copy_failed()) return false;
                return go_on(keep(piece));
            });
        if (const auto ended = KESTRUNE_TRY(std::move(ended_))) return *ended;
        // Only a connection lost after bytes were kept is worth another request.
        if (!head && head.error().cause == http::FailureCause::ConnectionLost && point_ && !buffer_->empty() && !last) {
            return RequestEnd::Broken;
        }
        KESTRUNE_TRY(std::move(head));
        return RequestEnd::Whole;
    }

    // The bytes once every one is proved; Finished goes out before the proof's verdict.
    Result<DownloadedBytes> finish() {
        auto bytes = KESTRUNE_TRY(buffer_->finish());
        report(DownloadFinished{});
        KESTRUNE_TRY(proof_->finish(bytes));
        return bytes;
    }

private:
    // The HTTP client's callbacks can only say "go on" or "stop"; why they stopped is kept for
    // request().
    bool go_on(Verdict verdict) {
        const bool going_on = verdict && !*verdict;
        if (!going_on) ended_ = std::move(verdict);
        return going_on;
    }

    Verdict take_head(const http::HttpResponseHead& head) {
        if (head.status < 200 || head.status > 299) return fail(status_failure(head.status));
        if (asked_from_ > 0) {
            const auto judged = judge_resumed(head, asked_from_, *point_);
            switch (judged.answer) {
                case ResumedAnswer::Rest: return std::nullopt;
                case ResumedAnswer::Changed:
                    if (!last_) return RequestEnd::Changed;
                    return fail("error reading response body from url (" + head.url +
                                "): the installer changed on the server while it was being downloaded");
                case ResumedAnswer::Wrong:
                    return fail("error reading response body from url (" + head.url + "): " + judged.reason);
                case ResumedAnswer::WholeBody: KESTRUNE_TRY(start_over()); break;
            }
        }
        // A whole answer: its length and validator count from now on.
        if (!started_) length_ = head.content_length;
        announced_ = head.content_length;
        point_ = resume_point(head);
        if (head.content_length && *head.content_length > limit_) return too_large();
        return std::nullopt;
    }

    void report(const DownloadProgress& message) {
        if (on_progress_) on_progress_(message);
    }

    void report_progress(std::uint64_t piece_size) {
        if (!started_) {
            started_ = true;
            report(DownloadStarted{length_});
        }
        // After a start over the bytes already counted arrive again; they are not counted twice.
        const std::uint64_t reach = buffer_->size() + piece_size;
        if (reach > counted_) {
            report(DownloadChunk{reach - std::max<std::uint64_t>(counted_, buffer_->size())});
            counted_ = reach;
        }
    }

    // Runs inside libcurl's callback, which no exception may cross.
    Verdict keep(std::string_view piece) {
        if (piece.size() > limit_ - buffer_->size()) return too_large();
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
        if (buffer_->empty() && announced_) {
            // The announced length is only the server's claim: it decides no more than the
            // cap, and a reservation refused leaves the growth to the bytes that do come.
            try {
                buffer_->reserve(static_cast<std::size_t>(std::min(*announced_, kMaxReserveBytes)));
            } catch (const std::bad_alloc&) {
            }
        }
        try {
            buffer_->append(bytes);
        } catch (const std::bad_alloc&) {
            return fail("not enough memory to hold the download");
        }
        return std::nullopt;
    }

    std::unexpected<Error> too_large() const {
        return fail("the installer is larger than the limit of " + describe_bytes(limit_));
    }

    const Update& update_;
    const ProgressSink& on_progress_;
    const CopySink& copy_;
    const std::uint64_t limit_;
    const std::chrono::steady_clock::time_point started_at_ = std::chrono::steady_clock::now();
    http::HttpRequestOptions options_;
    http::HeaderList headers_;  // the download's own, without a range
    // The digest of a prehashed signature is taken piece by piece as the body arrives.
    std::optional<StreamingProof> proof_;
    std::optional<ProvingBuffer> buffer_;
    std::optional<ResumePoint> point_;        // the latest whole answer's
    std::optional<std::uint64_t> length_;     // the first answer's, for Started
    std::optional<std::uint64_t> announced_;  // the latest whole answer's
    bool started_ = false;                    // Started was sent
    std::uint64_t counted_ = 0;               // bytes reported in Progress messages

    // The request under way.
    bool last_ = false;
    std::uint64_t asked_from_ = 0;
    Verdict ended_ = std::nullopt;  // set by go_on when a callback stopped the transfer
};

}  // namespace

Result<DownloadedBytes> download(const Update& update, const ProgressSink& on_progress, const CopySink& copy) {
    Download download(update, on_progress, copy);
    KESTRUNE_TRY(download.start_over());
    for (int resumes = 0;; ++resumes) {
        const RequestEnd end = KESTRUNE_TRY(download.request(resumes == kMaxResumes));
        switch (end) {
            case RequestEnd::Whole: return download.finish();
            case RequestEnd::Broken: std::this_thread::sleep_for(kFirstResumePause * (1 << resumes)); break;
            case RequestEnd::Changed: KESTRUNE_TRY(download.start_over()); break;
        }
    }
}

}  // namespace kestrune::updater
