/*
 * Counts the received bytes from the download's messages and redraws one terminal line from the
 * count. show() feeds the state and the rate, draw() formats and writes them, and end() closes the
 * line. Chunks are all counted, but they are sampled and drawn only when the redraw interval has
 * passed.
 */
#include "tools/release/progress_bar.h"

#include "platform/terminal.h"

#include <algorithm>
#include <ostream>
#include <variant>

namespace kestrune::release {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kUnknownColumns = 80;

}  // namespace

void ProgressBar::show(const updater::DownloadProgress& message) {
    const auto now = TransferRate::Clock::now();
    if (const auto* started = std::get_if<updater::DownloadStarted>(&message)) {
        state_.total = started->content_length;
        rate_.add(now, state_.received);
        draw(now);
    } else if (const auto* chunk = std::get_if<updater::DownloadChunk>(&message)) {
        state_.received += chunk->chunk_length;
        if (now - drawn_at_ >= kRedrawInterval) {
            rate_.add(now, state_.received);
            draw(now);
        }
    } else {
        // The remaining kind of message is drawn without waiting for the interval, so the last
        // chunks show.
        rate_.add(now, state_.received);
        draw(now);
    }
}

void ProgressBar::end() {
    if (!drawn_) return;
    draw(TransferRate::Clock::now());
    terminal_ << '\n' << std::flush;
    drawn_ = false;
}

void ProgressBar::draw(TransferRate::Clock::time_point now) {
    const int columns = platform::standard_error_columns().value_or(kUnknownColumns);
    state_.bytes_per_second = rate_.bytes_per_second();
    const std::string line = progress_line(state_, columns);
    // Spaces over what is left of a longer line before, short of the last column.
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    // After a line of 60 characters, one of 50 is padded to 60. If the window has shrunk to 40
    // columns, padding stops at 39, so the spaces cannot wrap.
    const std::size_t cover = std::min(drawn_length_, room);
    text_.clear();
    text_.push_back('\r');
    text_.append(line);
    text_.resize(1 + std::max(cover, line.size()), ' ');
    terminal_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    terminal_.flush();
    // Kept without the padding, since the spaces leave nothing to cover next time.
    drawn_length_ = line.size();
    drawn_at_ = now;
    drawn_ = true;
}

}  // namespace kestrune::release
