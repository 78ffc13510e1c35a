// Resuming an installer download whose connection broke: the rest is asked for with a range
// request guarded by the validator of the first answer (If-Range), so a file that changed
// meanwhile comes back whole instead of as a tail of another file. What an answer to that
// request means is decided here; the download (updater/download.cpp) acts on it.
#pragma once

#include "lib/http.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::updater {

// What the first answer said about the file.
struct ResumePoint {
    std::string validator;               // a strong ETag, or else Last-Modified
    std::optional<std::uint64_t> total;  // its Content-Length
};

// The resume point of a whole answer, or nothing when the server offers no byte ranges
// (no "Accept-Ranges: bytes") or no validator to guard them with: such a download cannot
// resume. A weak ETag ("W/…") may not guard a range and does not count.
std::optional<ResumePoint> resume_point(const http::HttpResponseHead& head);

// `headers` with "Range: bytes=FROM-" and "If-Range: VALIDATOR" added.
http::HeaderList range_request(http::HeaderList headers, std::uint64_t from, const ResumePoint& point);

enum class ResumedAnswer {
    Rest,       // 206 with the bytes from the one asked for: they follow those kept
    WholeBody,  // 200: the validator no longer holds, the file comes whole; start over
    Changed,    // 206 for another version of the file (its validator differs): ask again from zero
    Wrong,      // 206 with other bytes than those asked for: the server is not to be trusted
};

struct ResumeJudgement {
    ResumedAnswer answer;
    std::string reason;  // for Wrong: what the server sent instead
};

// How a 2xx answer to the range request for the bytes from `from` on is to be taken.
ResumeJudgement judge_resumed(const http::HttpResponseHead& head, std::uint64_t from, const ResumePoint& point);

}  // namespace kestrune::updater
