/*
 * Checks the resume rules on hand-made response heads, without a network. The first test follows a
 * head through resume_point() into range_request(); the second feeds judge_resumed() a table of
 * answers to one and the same request.
 */
#include "updater/resume.h"

#include <gtest/gtest.h>

namespace kestrune::updater {
namespace {

// The length stays unset unless a test is about it; judge_resumed() reads only the status and the
// headers.
http::HttpResponseHead head(long status, http::HeaderList headers, std::optional<std::uint64_t> length = std::nullopt) {
    return {.status = status, .headers = std::move(headers), .url = "https://h/setup.exe", .content_length = length};
}

TEST(ResumePoint, NeedsByteRangesAndAStrongValidator) {
    // Both validators are present, and the strong ETag must win over the date.
    const auto by_etag = resume_point(head(200, {{"Accept-Ranges", "bytes"}, {"ETag", "\"a1\""}, {"Last-Modified", "x"}}, 36));
    ASSERT_TRUE(by_etag);
    EXPECT_EQ(by_etag->validator, "\"a1\"");
    EXPECT_EQ(by_etag->total, 36U);
    // The lower-case name checks that header lookup ignores case, and the weak ETag must give way
    // to Last-Modified.
    const auto by_date = resume_point(head(200, {{"accept-ranges", "bytes"}, {"ETag", "W/\"a1\""},
                                                 {"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}}));
    ASSERT_TRUE(by_date);
    EXPECT_EQ(by_date->validator, "Tue, 01 Dec 2026 10:00:00 GMT");
    // No range support named, support denied, and a weak ETag with no date to fall back on: each
    // rules out resuming.
    EXPECT_FALSE(resume_point(head(200, {{"ETag", "\"a1\""}})));
    EXPECT_FALSE(resume_point(head(200, {{"Accept-Ranges", "none"}, {"ETag", "\"a1\""}})));
    EXPECT_FALSE(resume_point(head(200, {{"Accept-Ranges", "bytes"}, {"ETag", "W/\"a1\""}})));

    // The caller's own header stays in front, and the validator keeps its quotes.
    EXPECT_EQ(range_request({{"Accept", "*/*"}}, 12, *by_etag),
              (http::HeaderList{{"Accept", "*/*"}, {"Range", "bytes=12-"}, {"If-Range", "\"a1\""}}));
}

// Every case stands for a request from byte 12 on, so 12-35 is the full rest of a 36-byte file. A
// repeated validator is optional, but a different one means Changed even when the range itself
// fits.
TEST(JudgeResumed, OnlyTheRestOfTheSameFileFollowsTheBytesKept) {
    const ResumePoint etag{.validator = "\"a1\"", .total = 36};
    // Without a known total, only the range's start and its own total can be checked.
    const ResumePoint date{.validator = "Tue, 01 Dec 2026 10:00:00 GMT", .total = std::nullopt};
    struct Case {
        const char* name;
        ResumePoint point;
        http::HttpResponseHead answer;
        ResumedAnswer expected;
    };
    const Case cases[] = {
        {"the rest", etag, head(206, {{"Content-Range", "bytes 12-35/36"}, {"ETag", "\"a1\""}}), ResumedAnswer::Rest},
        {"the rest, no ETag repeated", etag, head(206, {{"Content-Range", "bytes 12-35/36"}}), ResumedAnswer::Rest},
        {"the rest, total unknown", date, head(206, {{"Content-Range", "bytes 12-35/*"}}), ResumedAnswer::Rest},
        {"whole body", etag, head(200, {{"ETag", "\"a2\""}}), ResumedAnswer::WholeBody},
        {"another version as a range", etag, head(206, {{"Content-Range", "bytes 12-35/36"}, {"ETag", "\"a2\""}}),
         ResumedAnswer::Changed},
        {"another date as a range", date,
         head(206, {{"Content-Range", "bytes 12-35/36"}, {"Last-Modified", "Wed, 02 Dec 2026 10:00:00 GMT"}}),
         ResumedAnswer::Changed},
        {"from the start, labelled a range", etag, head(206, {{"Content-Range", "bytes 0-35/36"}}), ResumedAnswer::Wrong},
        {"from further on", etag, head(206, {{"Content-Range", "bytes 20-35/36"}}), ResumedAnswer::Wrong},
        {"not to the end", etag, head(206, {{"Content-Range", "bytes 12-20/36"}}), ResumedAnswer::Wrong},
        {"another total", etag, head(206, {{"Content-Range", "bytes 12-99/100"}}), ResumedAnswer::Wrong},
        {"no Content-Range", etag, head(206, {}), ResumedAnswer::Wrong},
        {"not bytes", etag, head(206, {{"Content-Range", "items 12-35/36"}}), ResumedAnswer::Wrong},
        {"last before first", etag, head(206, {{"Content-Range", "bytes 12-11/36"}}), ResumedAnswer::Wrong},
        {"several ranges", etag, head(206, {{"Content-Type", "multipart/byteranges; boundary=x"}}), ResumedAnswer::Wrong},
    };
    for (const auto& c : cases) {
        // The case name is printed on failure, as all cases share this line.
        EXPECT_EQ(judge_resumed(c.answer, 12, c.point).answer, c.expected) << c.name;
    }
    // The reason quotes the header as the server sent it.
    EXPECT_EQ(judge_resumed(head(206, {{"Content-Range", "bytes 0-35/36"}}), 12, etag).reason,
              "asked for the bytes from 12 on, the server answered with Content-Range `bytes 0-35/36`");
}

}  // namespace
}  // namespace kestrune::updater
