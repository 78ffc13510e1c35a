/*
 * Decides whether a broken download can be continued and what the server's answer to the attempt
 * means. resume_point() takes a validator and a length from the first answer, range_request()
 * sends the validator back with the wanted offset, and judge_resumed() compares the new answer
 * with both. The helpers parse strictly: a header they cannot read in full counts as unusable.
 */
#include "updater/resume.h"

#include <charconv>
#include <string_view>

namespace kestrune::updater {
namespace {

// The whole text must be digits: from_chars takes no sign or leading space, reports overflow as an
// error, and the end check turns away "12x".
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;  // "*": unknown
};

// "bytes FIRST-LAST/TOTAL" (RFC 9110, 14.4), TOTAL possibly "*".
std::optional<ContentRange> content_range(std::string_view text) {
    constexpr std::string_view kUnit = "bytes ";
    if (!text.starts_with(kUnit)) return std::nullopt;
    text.remove_prefix(kUnit.size());
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    // For "12-35/36" the dash is at 2 and the slash at 5, giving first 12, last 35 and total 36.
    // The order check keeps the length passed to substr below from wrapping.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    ContentRange range;
    const auto first = number(text.substr(0, dash));
    const auto last = number(text.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    range.first = *first;
    range.last = *last;
    const std::string_view total = text.substr(slash + 1);
    if (total != "*") {
        range.total = number(total);
        // Positions count from zero, so a total of 35 cannot hold byte 35.
        if (!range.total || *range.total <= range.last) return std::nullopt;
    }
    return range;
}

// The opening quote is what rules out weak tags, as they begin with W/.
bool is_strong_etag(std::string_view etag) { return etag.size() >= 2 && etag.front() == '"' && etag.back() == '"'; }

}  // namespace

std::optional<ResumePoint> resume_point(const http::HttpResponseHead& head) {
    const auto ranges = http::header_value(head.headers, "Accept-Ranges");
    if (!ranges || *ranges != "bytes") return std::nullopt;
    ResumePoint point{.total = head.content_length};
    if (auto etag = http::header_value(head.headers, "ETag"); etag && is_strong_etag(*etag)) {
        point.validator = std::move(*etag);
    } else if (auto modified = http::header_value(head.headers, "Last-Modified"); modified && !modified->empty()) {
        point.validator = std::move(*modified);
    } else {
        return std::nullopt;
    }
    return point;
}

http::HeaderList range_request(http::HeaderList headers, std::uint64_t from, const ResumePoint& point) {
    headers.emplace_back("Range", "bytes=" + std::to_string(from) + "-");
    headers.emplace_back("If-Range", point.validator);
    return headers;
}

ResumeJudgement judge_resumed(const http::HttpResponseHead& head, std::uint64_t from, const ResumePoint& point) {
    if (head.status != 206) return {ResumedAnswer::WholeBody, {}};
    // A 206 names its version of the file as the first answer did; one that names another
    // ignored If-Range.
    const bool by_etag = is_strong_etag(point.validator);
    // A 206 without the validator header is let through here; the range checks below still apply.
    if (const auto validator = http::header_value(head.headers, by_etag ? "ETag" : "Last-Modified");
        validator && *validator != point.validator) {
        return {ResumedAnswer::Changed, {}};
    }
    const auto range_text = http::header_value(head.headers, "Content-Range");
    const auto range = range_text ? content_range(*range_text) : std::nullopt;
    const std::string asked = "asked for the bytes from " + std::to_string(from) + " on, the server answered with ";
    if (!range) {
        return {ResumedAnswer::Wrong, asked + (range_text ? "Content-Range `" + *range_text + "`" : "no Content-Range")};
    }
    // A total unknown on either side cannot contradict the other.
    const bool same_total = !point.total || !range->total || *point.total == *range->total;
    // With a total of 36, 12-35 passes as 35 + 1 is 36, but 12-20 would leave a gap at the end.
    const bool to_the_end = !range->total || range->last + 1 == *range->total;
    if (range->first != from || !same_total || !to_the_end) {
        return {ResumedAnswer::Wrong, asked + "Content-Range `" + *range_text + "`"};
    }
    return {ResumedAnswer::Rest, {}};
}

}  // namespace kestrune::updater
