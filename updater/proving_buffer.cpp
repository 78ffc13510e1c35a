/*
 * Collects a download in one growing block while a worker thread hashes and copies it. append()
 * writes the bytes first and then publishes the new length; run() picks that length up and passes
 * the unproven part to take(). If no worker could start, append() calls take() itself. finish()
 * joins the worker before it touches the copy's error or the bytes.
 */
#include "updater/proving_buffer.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace kestrune::updater {
namespace {

// The top bit shares the atomic with the byte count, so one wait covers both new bytes and the
// end.
constexpr std::uint64_t kClosed = std::uint64_t{1} << 63;
// The most taken under the lock at once, so that a growing block waits at most this long.
constexpr std::size_t kMaxRangeBytes = std::size_t{1} << 20;

}  // namespace

ProvingBuffer::ProvingBuffer(StreamingProof& proof, const CopySink& copy) : proof_(proof), copy_(copy) {
    try {
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the receiving thread proves each piece itself, as it arrives.
    }
}

ProvingBuffer::~ProvingBuffer() { stop(); }

void ProvingBuffer::stop() {
    // Also true after an earlier stop(), so the destructor may follow finish().
    if (!worker_.joinable()) return;
    published_.fetch_or(kClosed, std::memory_order_release);
    published_.notify_one();
    worker_.join();
}

void ProvingBuffer::reserve(std::size_t capacity) {
    std::lock_guard lock(block_);
    bytes_.reserve(capacity);
}

void ProvingBuffer::append(std::span<const std::uint8_t> piece) {
    const std::size_t from = bytes_.size();
    if (piece.size() > bytes_.capacity() - from) {
        std::lock_guard lock(block_);
        bytes_.append(piece);
    } else {
        bytes_.append(piece);
    }
    if (!worker_.joinable()) return take(from, bytes_.size());
    published_.store(bytes_.size(), std::memory_order_release);
    published_.notify_one();
}

void ProvingBuffer::run() {
    for (;;) {
        const std::uint64_t published = published_.load(std::memory_order_acquire);
        const std::size_t ready = static_cast<std::size_t>(published & ~kClosed);
        // Remaining bytes come before the closed flag, so closing never drops a published tail.
        if (ready > taken_) {
            take(taken_, std::min(ready, taken_ + kMaxRangeBytes));
        } else if (published & kClosed) {
            return;
        } else {
            // Returns at once if the value changed since the load, so no notification is missed.
            published_.wait(published, std::memory_order_acquire);
        }
    }
}

void ProvingBuffer::take(std::size_t from, std::size_t to) {
    std::lock_guard lock(block_);
    const std::span<const std::uint8_t> range(bytes_.data() + from, to - from);
    proof_.add(range);
    // After a failed write the copy is skipped, while the digest goes on.
    if (copy_ && !copy_failed_.load(std::memory_order_relaxed)) {
        if (auto copied = copy_.write(range); !copied) {
            copy_error_ = std::move(copied.error());
            copy_failed_.store(true, std::memory_order_release);
        }
    }
    taken_ = to;
}

Result<DownloadedBytes> ProvingBuffer::finish() {
    stop();
    if (copy_error_) return std::unexpected(std::move(*copy_error_));
    return std::move(bytes_);
}

}  // namespace kestrune::updater
