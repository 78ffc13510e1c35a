// A download's buffer with its proof running beside it. The receiving thread appends pieces;
// a second thread feeds each completed range, straight from the buffer, into the proof's
// digest and to the optional copy, so receiving never waits for the hash or the disk.
#pragma once

#include "lib/error.h"
#include "updater/download.h"
#include "updater/verify.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace kestrune::updater {

class ProvingBuffer {
public:
    // Both must outlive the buffer.
    ProvingBuffer(StreamingProof& proof, const CopySink& copy);
    ~ProvingBuffer();
    ProvingBuffer(const ProvingBuffer&) = delete;
    ProvingBuffer& operator=(const ProvingBuffer&) = delete;

    // The receiving thread only. Both throw std::bad_alloc when the block cannot grow; the
    // bytes so far stay.
    void reserve(std::size_t capacity);
    void append(std::span<const std::uint8_t> piece);

    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    // The copy has failed: receiving more would be in vain.
    bool copy_failed() const { return copy_failed_.load(std::memory_order_acquire); }

    // Waits until every byte appended is in the digest and the copy, then hands over the
    // bytes, or the copy's failure.
    Result<DownloadedBytes> finish();

private:
    void run();
    void take(std::size_t from, std::size_t to);
    void stop();

    StreamingProof& proof_;
    const CopySink& copy_;
    DownloadedBytes bytes_;
    // Held by the proving thread while it reads the block, and by the receiving thread while
    // the block moves (realloc); appending within the block needs no lock, since the two
    // threads touch different bytes.
    std::mutex block_;
    // How many bytes are complete, with kClosed set once no more will come.
    std::atomic<std::uint64_t> published_{0};
    std::atomic<bool> copy_failed_{false};
    std::optional<Error> copy_error_;  // written by the proving thread, read after it ended
    std::size_t taken_ = 0;             // the proving thread's own
    std::thread worker_;
};

}  // namespace kestrune::updater
