// Fetching an offered update's installer: one GET with the update's headers, time limit,
// proxy and TLS settings, the body streamed into memory with progress reports, then the
// minisign proof. Only proven bytes leave this unit.
#pragma once

#include "lib/error.h"
#include "updater/update.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kestrune::updater {

// The three progress messages of one download, in the order they are sent:
// Started once with the first piece, Progress for every piece, Finished after the
// last piece and before the proof. An empty body sends Finished alone; a failed
// transfer sends no Finished.
struct DownloadStarted {
    std::optional<std::uint64_t> content_length;
};
struct DownloadChunk {
    std::uint64_t chunk_length = 0;
};
struct DownloadFinished {};
using DownloadProgress = std::variant<DownloadStarted, DownloadChunk, DownloadFinished>;
using ProgressSink = std::function<void(const DownloadProgress&)>;

// A second home for a download's bytes (the release tool's output file): `write` receives
// every kept byte once, in order, in consecutive ranges, on the thread that proves them, while
// the download goes on. When the download starts over from its first byte (the file changed
// on the server while a broken download was resumed), `restart` is called first and must drop
// what was written. A failure of either ends the download with its text. Neither may throw.
struct CopySink {
    std::function<Result<void>(std::span<const std::uint8_t> range)> write;
    std::function<Result<void>()> restart;

    explicit operator bool() const { return static_cast<bool>(write); }
};

// The message as the interface receives it on its channel, e.g.
// {"event":"Progress","data":{"chunkLength":1024}}.
std::string progress_json(const DownloadProgress& message);

// The bytes of one download: one block that starts empty and grows by doubling through
// realloc, so that growing a large installer can move its pages instead of copying them
// (a vector copies, and touches old and new memory together).
class DownloadedBytes {
public:
    DownloadedBytes() = default;
    // A moved-from buffer is empty.
    DownloadedBytes(DownloadedBytes&& other) noexcept;
    DownloadedBytes& operator=(DownloadedBytes&& other) noexcept;

    // Both throw std::bad_alloc when the block cannot grow; the bytes so far stay.
    void reserve(std::size_t capacity);
    void append(std::span<const std::uint8_t> piece);

    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* begin() const { return data_.get(); }
    const std::uint8_t* end() const { return data_.get() + size_; }

private:
    struct Free {
        void operator()(std::uint8_t* block) const;
    };
    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Options of one download or install call. Absent members leave the record's own values.
struct CallOverrides {
    // Replaces the whole header set; a repeated name is sent with every value.
    std::optional<HeaderList> headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<bool> restart_after_install;
};

// The private copy that one call works on. Fails with "invalid HTTP header name" or
// "failed to parse header value" before anything is fetched.
Result<Update> with_overrides(Update copy, const CallOverrides& overrides);

// How often a broken download asks for the rest, and the pause before the first time
// (doubled before each further one).
inline constexpr int kMaxResumes = 3;
inline constexpr std::chrono::milliseconds kFirstResumePause{500};

// "404 Not Found": the code and its reason phrase.
std::string status_text(long status);
// "Download request failed with status: 404 Not Found", in backticks.
std::string status_failure(long status);

// Downloads the update's installer and proves it; the bytes are returned only when the
// signature holds. A body over the per-build installer limit fails, before its first byte
// is kept when Content-Length announces it. Progress goes to `on_progress` on the calling
// thread, from inside the HTTP client's callbacks, so the sink must not throw. The bytes are
// hashed on a second thread as they arrive, and handed to `copy` there too when one is given.
//
// A connection that breaks after some bytes arrived is resumed, at most kMaxResumes times
// after a short pause, when the server offered byte ranges and a validator (updater/resume.h);
// otherwise the download fails with the client's message. Every byte is proved once:
// resumed bytes follow those kept, and a file that changed on the server starts the proof
// and the copy over. Started is sent once, with the first answer's length; Progress counts
// only bytes beyond those already counted, so the counts add up to the bytes kept.
Result<DownloadedBytes> download(const Update& update, const ProgressSink& on_progress, const CopySink& copy = {});

}  // namespace kestrune::updater
