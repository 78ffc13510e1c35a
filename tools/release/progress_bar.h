// The download's progress drawn for a person on the terminal that standard error is: one line
// redrawn in place at most ten times a second, however many pieces arrive, and ended with a
// newline when the download ends, so that what follows starts on a line of its own.
#pragma once

#include "tools/release/progress_line.h"
#include "tools/release/transfer_rate.h"
#include "updater/download.h"

#include <iosfwd>
#include <string>

namespace kestrune::release {

class ProgressBar {
public:
    // `terminal` is standard error; its width is asked at every redraw, so a resized window
    // gets a line that fits.
    explicit ProgressBar(std::ostream& terminal) : terminal_(terminal) {}

    void show(const updater::DownloadProgress& message);

    // Draws the last state and ends the line; does nothing when nothing was drawn (the
    // download failed before its first piece).
    void end();

private:
    void draw(TransferRate::Clock::time_point now);

    std::ostream& terminal_;
    ProgressState state_;
    TransferRate rate_;
    TransferRate::Clock::time_point drawn_at_;
    bool drawn_ = false;
    std::size_t drawn_length_ = 0;
    std::string text_;  // reused from draw to draw
};

}  // namespace kestrune::release
