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

Result<DownloadedBytes> download(const Update& update, const ProgressSink& on_progress, const CopySink& copy) {
    http::HttpRequestOptions options = updater_request(update.headers, "application/octet-stream");
    options.accept_invalid_certs = update.accept_invalid_certs;
    options.accept_invalid_hostnames = update.accept_invalid_hostnames;
    options.proxy = update.proxy;
    const http::HeaderList headers = options.headers;
    // The caller's time limit covers the whole download, pauses and resumed requests included.
    const auto started_at = std::chrono::steady_clock::now();

    // The digest of a prehashed signature is taken piece by piece as the body arrives. Both
    // are made anew when the download starts over, so no byte is proved twice.
    std::optional<StreamingProof> proof;
    std::optional<ProvingBuffer> buffer;
    auto start_over = [&]() -> Result<void> {
        const bool had_bytes = buffer && !buffer->empty();
        buffer.reset();
        if (had_bytes && copy.restart) KESTRUNE_TRY(copy.restart());
        proof.emplace(proof_input(update));
        buffer.emplace(*proof, copy);
        return {};
    };
    KESTRUNE_TRY(start_over());

    auto report = [&](const DownloadProgress& message) {
        if (on_progress) on_progress(message);
    };
    const std::uint64_t limit = transfer_limits().installer_bytes;
    bool started = false;
    std::uint64_t counted = 0;  // bytes reported in Progress messages
    std::optional<std::uint64_t> length;     // the first answer's, for Started
    std::optional<std::uint64_t> announced;  // the latest whole answer's
    std::optional<ResumePoint> point;

    for (int resumes = 0;; ++resumes) {
        const std::uint64_t from = buffer->size();
        options.headers = from > 0 ? range_request(headers, from, *point) : headers;
        if (update.timeout) {
            options.timeout = *update.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - started_at);
        }
        bool success_status = false;
        bool too_large = false;
        bool out_of_memory = false;
        bool changed = false;  // the file changed: ask again for all of it
        std::optional<Error> refused;

        // A whole answer: its length and validator count from now on.
        auto whole_answer = [&](const http::HttpResponseHead& head) {
            if (!started) length = head.content_length;
            announced = head.content_length;
            point = resume_point(head);
            too_large = head.content_length && *head.content_length > limit;
            return !too_large;
        };
        auto on_head = [&](const http::HttpResponseHead& head) {
            success_status = head.status >= 200 && head.status <= 299;
            if (!success_status) return false;
            if (from == 0) return whole_answer(head);
            const auto judged = judge_resumed(head, from, *point);
            switch (judged.answer) {
                case ResumedAnswer::Rest: return true;
                case ResumedAnswer::Changed: changed = true; return false;
                case ResumedAnswer::Wrong:
                    refused = Error{"error reading response body from url (" + head.url + "): " + judged.reason};
                    return false;
                case ResumedAnswer::WholeBody:
                    if (auto fresh = start_over(); !fresh) {
                        refused = fresh.error();
                        return false;
                    }
                    return whole_answer(head);
            }
            return false;
        };
        auto on_piece = [&](std::string_view piece) {
            if (!started) {
                started = true;
                report(DownloadStarted{length});
            }
            // After a start over the bytes already counted arrive again; they are not counted twice.
            const std::uint64_t reach = buffer->size() + piece.size();
            if (reach > counted) {
                report(DownloadChunk{reach - std::max<std::uint64_t>(counted, buffer->size())});
                counted = reach;
            }
            if (buffer->copy_failed()) return false;
            if (piece.size() > limit - buffer->size()) {
                too_large = true;
                return false;
            }
            const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
            // This runs inside libcurl's callback, which no exception may cross.
            if (buffer->empty() && announced) {
                // The announced length is only the server's claim: it decides no more than the
                // cap, and a reservation refused leaves the growth to the bytes that do come.
                try {
                    buffer->reserve(static_cast<std::size_t>(std::min(*announced, kMaxReserveBytes)));
                } catch (const std::bad_alloc&) {
                }
            }
            try {
                buffer->append(bytes);
            } catch (const std::bad_alloc&) {
                out_of_memory = true;
                return false;
            }
            return true;
        };

        bool lost = false;
        auto head = http::http_get(update.download_url, options, on_head, on_piece, &lost);
        if (refused) return std::unexpected(std::move(*refused));
        if (head) {
            if (!success_status) return fail(status_failure(head->status));
            if (too_large) return fail("the installer is larger than the limit of " + describe_bytes(limit));
            if (out_of_memory) return fail("not enough memory to hold the download");
            if (!changed) break;
            if (resumes == kMaxResumes) {
                return fail("error reading response body from url (" + head->url +
                            "): the installer changed on the server while it was being downloaded");
            }
            KESTRUNE_TRY(start_over());
            point.reset();
            continue;
        }
        // Only a connection lost after bytes were kept is worth another request.
        if (!lost || !point || buffer->empty() || resumes == kMaxResumes) return std::unexpected(head.error());
        std::this_thread::sleep_for(kFirstResumePause * (1 << resumes));
    }

    auto bytes = KESTRUNE_TRY(buffer->finish());
    report(DownloadFinished{});

    KESTRUNE_TRY(proof->finish(bytes));
    return bytes;
}

}  // namespace kestrune::updater
