/*
 * Checks downloading, resuming and proving an installer against real sockets: a test scripts a
 * loopback server's raw answers, signs a body with a throwaway key and compares the progress
 * messages and the resulting bytes or error text. The signed body and the served body are given
 * separately, so serving other bytes is how a test makes the proof fail. The key is shared by the
 * whole suite, while servers and event lists belong to single tests. Several tests depend on
 * pauses between sends to keep pieces apart, and the resume tests wait out the real pauses of
 * download().
 */
#include "updater/download.h"

#include "tests/support/loopback_server.h"
#include "tests/support/test_pki.h"
#include "tests/support/minisign_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::updater {
namespace {

using testing::Connection;
using testing::LoopbackServer;
using testing::Request;

class DownloadTest : public ::testing::Test {
protected:
    // Runs once before the first DownloadTest, so one key serves the whole suite. It must run
    // before update_for, which signs under the name "release" and puts key_ in the update's key
    // list.
    static void SetUpTestSuite() {
        keys_ = new testing::MinisignFixture();
        key_ = keys_->make_key("release");
    }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }

    // An update whose signature covers `body`, signed for version 1.2.0.
    static Update update_for(const std::string& url, const std::string& body, bool legacy = false) {
        // The signature is made here from `body`, whatever the server sends later. The version
        // inside the signed text repeats update.version, so the two have to be changed together.
        Update update;
        update.version = "1.2.0";
        update.download_url = url;
        update.pubkeys = {key_};
        // The counter gives each signed body a file name of its own, so a later call does not
        // write over an earlier one. It is not reset between tests.
        update.signature = keys_->sign(keys_->write("body-" + std::to_string(counter_++), body),
                                       "release", legacy, "timestamp:1\tversion:1.2.0");
        return update;
    }

    struct Outcome {
        Result<DownloadedBytes> bytes;
        std::vector<std::string> events;  // the messages as the interface receives them
    };

    // Runs one download to its end and keeps both the result and the messages. The sink is called
    // on this thread, inside download(), so the vector needs no lock. No copy sink is passed.
    static Outcome run(const Update& update) {
        std::vector<std::string> events;
        auto bytes = download(update, [&](const DownloadProgress& message) {
            events.push_back(progress_json(message));
        });
        // The result has to be moved: DownloadedBytes declares only move operations, so it cannot
        // be copied.
        return {std::move(bytes), std::move(events)};
    }

    static std::string started(const std::string& length) {
        return R"({"event":"Started","data":{"contentLength":)" + length + "}}";
    }
    static std::string progress(std::size_t length) {
        return R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(length) + "}}";
    }
    static inline const std::string kFinished = R"({"event":"Finished"})";

    static inline testing::MinisignFixture* keys_ = nullptr;
    static inline std::string key_;
    static inline int counter_ = 0;
};

// Follows the capacity through its steps: the first byte takes 4096, the 4095 after it fill that
// block exactly, the next byte doubles it to 8192, 10000 more need 14098 and get 16384, and 70000
// more need 84098 and get 131072 after three doublings.
TEST(DownloadedBytes, GrowsAcrossPiecesOfAnySizeAndMovesOut) {
    DownloadedBytes bytes;
    std::string expected;
    // Pieces smaller than, equal to and far larger than the space left, and empty ones.
    for (std::size_t length : {1u, 0u, 4095u, 1u, 1u, 10000u, 0u, 70000u, 3u}) {
        // The fill letter follows from the offset, and non-empty pieces that touch get different
        // letters here, so a piece copied to the wrong place shows up in the comparison.
        std::string piece(length, static_cast<char>('a' + expected.size() % 26));
        bytes.append({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
        expected += piece;
        ASSERT_EQ(bytes.size(), expected.size());
    }
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);

    DownloadedBytes moved = std::move(bytes);
    EXPECT_EQ(std::string(moved.begin(), moved.end()), expected);
    // The move sets the source's size and capacity to zero along with taking its block, so the
    // source can still be asked whether it is empty.
    EXPECT_TRUE(bytes.empty());
}

TEST(DownloadedBytes, AReservationIsOnlyAStart) {
    // The download reserves what Content-Length claims, up to a cap; a body that runs past
    // the reservation keeps growing and keeps every byte.
    DownloadedBytes bytes;
    // The capacity becomes exactly 10. The first 6 bytes fit, the next 6 need 12 and lift it to
    // the minimum of 4096, and the 100000 after them need 100012 and double it up to 131072.
    bytes.reserve(10);
    bytes.reserve(4);  // never shrinks
    std::string expected;
    for (std::size_t length : {6u, 6u, 100000u}) {
        const std::string piece(length, static_cast<char>('0' + length % 10));
        bytes.append({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
        expected += piece;
    }
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

TEST_F(DownloadTest, PiecesAreReportedInOrderThenProved) {
    const std::string body = std::string(10, 'a') + std::string(20, 'b') + std::string(5, 'c');
    LoopbackServer server([&](Connection& connection, const Request&) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 35\r\nConnection: close\r\n\r\n");
        // The pause before each send lets the client take in what came before. Without it the
        // pieces could arrive merged, and the counts 10, 20 and 5 expected below would not hold.
        for (auto [offset, length] : {std::pair{0, 10}, {10, 20}, {30, 5}}) {
            connection.pause(std::chrono::milliseconds(150));
            connection.send(std::string_view(body).substr(offset, length));
        }
    });
    const auto outcome = run(update_for(server.url("/setup.exe"), body));
    ASSERT_TRUE(outcome.bytes) << outcome.bytes.error().text;
    EXPECT_EQ(std::string(outcome.bytes->begin(), outcome.bytes->end()), body);
    EXPECT_EQ(outcome.events, (std::vector<std::string>{started("35"), progress(10), progress(20),
                                                        progress(5), kFinished}));
}

TEST_F(DownloadTest, ABrokenConnectionResumesAndEveryByteIsCountedAndProvedOnce) {
    // The first answer breaks off after 12 bytes. The request for the rest gets the rest (the
    // file is as it was), or the whole file again (it changed, and If-Range says so).
    const std::string body = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "whole file again" : "the rest");
        // Holds one entry per request, its Range and If-Range values with "-" for a header that is
        // absent, so its length also tells how many requests were made.
        std::vector<std::string> ranges;
        LoopbackServer server([&](Connection& connection, const Request& request) {
            const auto range = request.header("Range");
            ranges.push_back(range.value_or("-") + " " + request.header("If-Range").value_or("-"));
            // A strong ETag together with byte ranges is what makes the broken download resumable;
            // the test after this one takes one or the other away.
            const std::string validator = "ETag: \"v1\"\r\nAccept-Ranges: bytes\r\nConnection: close\r\n";
            if (!range) {
                // Announces 36 bytes and sends 12, so the close below counts as a lost connection
                // and not as the end of the body.
                connection.send("HTTP/1.1 200 OK\r\nContent-Length: 36\r\n" + validator + "\r\n" + body.substr(0, 12));
            } else if (changed) {
                // Status 200 instead of 206 means the body begins at byte 0 again. The client
                // drops its 12 bytes and starts the proof over; the bytes are the same as before,
                // so the signature still holds.
                connection.send(testing::response(200, body, {{"ETag", "\"v2\""}}));
            } else {
                // The range is inclusive: bytes 12 to 35 are the 24 still needed out of 36.
                connection.send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 12-35/36\r\nContent-Length: 24\r\n" +
                                validator + "\r\n" + body.substr(12));
            }
            connection.close();
        });
        const auto outcome = run(update_for(server.url("/setup.exe"), body));
        ASSERT_TRUE(outcome.bytes) << outcome.bytes.error().text;
        EXPECT_EQ(std::string(outcome.bytes->begin(), outcome.bytes->end()), body);
        // The second request starts at the number of bytes kept, 12, and carries the validator of
        // the first answer.
        EXPECT_EQ(ranges, (std::vector<std::string>{"- -", "bytes=12- \"v1\""}));
        // Started once with the first answer's length; the 12 bytes that came again uncounted.
        EXPECT_EQ(outcome.events, (std::vector<std::string>{started("36"), progress(12), progress(24), kFinished}));
    }
}

TEST_F(DownloadTest, WithoutRangesOrAValidatorABrokenDownloadFailsAtOnce) {
    const std::string body(36, 'x');
    // Each offer lacks something: byte ranges, then a validator, then a strong validator. A weak
    // ETag does not promise identical bytes, so it cannot vouch for joining two parts.
    for (const std::string offered : {"ETag: \"v1\"\r\n", "Accept-Ranges: bytes\r\n",
                                      "ETag: W/\"v1\"\r\nAccept-Ranges: bytes\r\n"}) {
        int requests = 0;
        LoopbackServer server([&](Connection& connection, const Request&) {
            ++requests;
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 36\r\n" + offered + "\r\n" + body.substr(0, 12));
            connection.close();
        });
        const auto outcome = run(update_for(server.url("/setup.exe"), body));
        ASSERT_FALSE(outcome.bytes);
        EXPECT_TRUE(outcome.bytes.error().text.starts_with("error reading response body from url (")) << offered;
        // A single request shows that the client did not try to resume; a resume would also have
        // cost the first pause of 500 ms.
        EXPECT_EQ(requests, 1) << offered;
    }
}

TEST_F(DownloadTest, AFileThatKeepsChangingEndsTheDownloadWhenNoRequestIsLeft) {
    // Every whole answer breaks off after 12 bytes; every answer to a range request is a newer
    // version of the file (a server that ignores If-Range), so the download starts over each time.
    // A start over counts against kMaxResumes as a resume does.
    const std::string body = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::vector<std::string> asked;
    LoopbackServer server([&](Connection& connection, const Request& request) {
        // Built from the count before this request is added, so the answers carry v0, v1, v2 and
        // v3, and a range answer never matches the validator it was asked with.
        const std::string etag = "ETag: \"v" + std::to_string(asked.size()) + "\"\r\nAccept-Ranges: bytes\r\n";
        const auto range = request.header("Range");
        asked.push_back(range.value_or("whole file"));
        if (!range) {
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 36\r\nConnection: close\r\n" + etag + "\r\n" +
                            body.substr(0, 12));
        } else {
            connection.send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 12-35/36\r\nContent-Length: 24\r\n"
                            "Connection: close\r\n" + etag + "\r\n" + body.substr(12));
        }
        connection.close();
    });
    // The four requests end as broken, changed, broken, changed. Only the broken ones are followed
    // by a pause, 500 ms after the first and 2000 ms after the third, because the pause doubles
    // with the request number. The test therefore takes at least 2.5 seconds.
    const auto outcome = run(update_for(server.url("/setup.exe"), body));
    ASSERT_FALSE(outcome.bytes);
    EXPECT_EQ(outcome.bytes.error().text, "error reading response body from url (" + server.url("/setup.exe") +
                                              "): the installer changed on the server while it was being downloaded");
    // The list below is written out for kMaxResumes = 3, which allows four requests; another limit
    // needs another list.
    ASSERT_EQ(asked.size(), static_cast<std::size_t>(kMaxResumes) + 1);
    EXPECT_EQ(asked, (std::vector<std::string>{"whole file", "bytes=12-", "whole file", "bytes=12-"}));
    // The bytes that came again after the start over are not counted twice; no Finished.
    EXPECT_EQ(outcome.events, (std::vector<std::string>{started("36"), progress(12)}));
}

TEST_F(DownloadTest, BothSignatureFormsProveExactlyTheBytesThatArrivedInPieces) {
    // The prehashed form is hashed piece by piece as the body arrives, the legacy form over
    // the whole buffer at the end; a byte changed in the middle piece fails both.
    const std::string body = std::string(70000, 'a') + std::string(70000, 'b') + std::string(70000, 'c');
    std::string tampered = body;
    // Offset 105000 lies in the middle of the second piece, which covers 70000 to 139999. The
    // length stays the same, so only the proof can notice the change.
    tampered[105000] = 'B';
    for (const bool legacy : {false, true}) {
        // The cast gives both pointers one type, without which the element type of the braced list
        // could not be deduced.
        for (const std::string* sent : {&body, static_cast<const std::string*>(&tampered)}) {
            SCOPED_TRACE(std::string(legacy ? "legacy" : "prehashed") + (sent == &body ? ", genuine" : ", tampered"));
            LoopbackServer server([&](Connection& connection, const Request&) {
                connection.send("HTTP/1.1 200 OK\r\nContent-Length: 210000\r\nConnection: close\r\n\r\n");
                for (std::size_t offset = 0; offset < sent->size(); offset += 70000) {
                    connection.send(std::string_view(*sent).substr(offset, 70000));
                    connection.pause(std::chrono::milliseconds(30));
                }
            });
            // The update is signed for `body` in both cases, also when the server sends the
            // tampered text.
            const auto outcome = run(update_for(server.url("/setup.exe"), body, legacy));
            if (sent == &body) {
                ASSERT_TRUE(outcome.bytes) << outcome.bytes.error().text;
                EXPECT_EQ(std::string(outcome.bytes->begin(), outcome.bytes->end()), body);
            } else {
                ASSERT_FALSE(outcome.bytes);
                EXPECT_EQ(outcome.bytes.error().text, "The signature verification failed");
            }
        }
    }
}

TEST_F(DownloadTest, ACopyGetsExactlyTheKeptBytesWhileTheBufferGrows) {
    // Without a Content-Length the buffer grows from nothing by doubling, moving while the
    // second thread hashes and copies out of it; pieces of odd sizes cross every boundary.
    std::string body;
    // Each number appears once, so the text does not repeat and a range copied twice, skipped or
    // taken from the wrong offset changes the result. At just over 3 MiB the buffer ends at 4 MiB,
    // ten doublings above its first 4096 bytes.
    for (std::size_t i = 0; body.size() < (std::size_t{3} << 20); ++i) body += std::to_string(i * 7919) + ';';
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        LoopbackServer server([&](Connection& connection, const Request&) {
            connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            // The offset moves on by the step just sent before the next step is worked out: 1, 4,
            // 13, 40, 121 and so on. The added 1 keeps a step from being zero, which would stall
            // the loop, and substr shortens the last piece.
            for (std::size_t offset = 0, step = 1; offset < body.size(); offset += step, step = step * 3 % 100003 + 1) {
                connection.send(std::string_view(body).substr(offset, step));
            }
            // With no Content-Length, closing the connection is what marks the end of the body.
            connection.close();
        });
        std::string copied;
        std::vector<std::string> events;
        // `write` fills `copied` on the proving thread, and the test reads it only after
        // download() has returned. `restart` is left out: the download calls it only if it is set,
        // and nothing here makes it start over.
        const auto bytes = download(
            update_for(server.url("/setup.exe"), body, legacy),
            [&](const DownloadProgress& message) { events.push_back(progress_json(message)); },
            CopySink{.write = [&](std::span<const std::uint8_t> range) -> Result<void> {
                copied.append(reinterpret_cast<const char*>(range.data()), range.size());
                return {};
            }});
        ASSERT_TRUE(bytes) << bytes.error().text;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 3 MiB each.
        EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == body);
        EXPECT_TRUE(copied == body) << copied.size() << " bytes copied of " << body.size();
        EXPECT_EQ(events.back(), kFinished);
    }
}

TEST_F(DownloadTest, AFailedCopyEndsTheDownloadWithItsTextAndNoFinished) {
    // The announced 8 MiB are reserved at the first piece and are just enough for the large-page
    // branch of reserve().
    const std::string body(std::size_t{8} << 20, 'x');
    LoopbackServer server([&](Connection& connection, const Request&) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n");
        // Makes 128 sends with 5 ms between them, which leaves time for the copy's failure on the
        // other thread to be seen while most of the body is still to come.
        for (std::size_t offset = 0; offset < body.size(); offset += 65536) {
            connection.send(std::string_view(body).substr(offset, 65536));
            connection.pause(std::chrono::milliseconds(5));
        }
    });
    std::vector<std::string> events;
    const auto bytes = download(
        update_for(server.url("/setup.exe"), body),
        [&](const DownloadProgress& message) { events.push_back(progress_json(message)); },
        CopySink{.write = [](std::span<const std::uint8_t>) -> Result<void> {
            return fail("cannot write `setup.exe`: No space left on device");
        }});
    ASSERT_FALSE(bytes);
    // The client only stops receiving when the copy has failed; the text comes from closing the
    // buffer at the end, a step before Finished would be reported.
    EXPECT_EQ(bytes.error().text, "cannot write `setup.exe`: No space left on device");
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back(), kFinished);
    // The transfer stopped soon after the copy failed, not at the end of the body.
    EXPECT_LT(events.size(), 100u);
}

TEST_F(DownloadTest, FinishedComesBeforeAFailedProof) {
    LoopbackServer server([](Connection& connection, const Request&) {
        connection.send(testing::response(200, "tampered installer"));
    });
    const auto outcome = run(update_for(server.url("/setup.exe"), "genuine installer"));
    ASSERT_FALSE(outcome.bytes);
    EXPECT_EQ(outcome.bytes.error().text, "The signature verification failed");
    // Finished says only that the transfer is complete, so a listener must not take it for
    // success. The 18 is the length of the text served, not of the 17 bytes that were signed.
    EXPECT_EQ(outcome.events, (std::vector<std::string>{started("18"), progress(18), kFinished}));
}

TEST_F(DownloadTest, EmptyBodySendsFinishedAlone) {
    LoopbackServer server([](Connection& connection, const Request&) {
        connection.send(testing::response(200, ""));
    });
    auto outcome = run(update_for(server.url("/setup.exe"), ""));
    ASSERT_TRUE(outcome.bytes) << outcome.bytes.error().text;
    EXPECT_TRUE(outcome.bytes->empty());
    // Started is sent with the first piece, and an empty body has none.
    EXPECT_EQ(outcome.events, std::vector<std::string>{kFinished});

    // An empty body goes through the proof as well: against a signature for other content it
    // fails.
    outcome = run(update_for(server.url("/setup.exe"), "not empty"));
    ASSERT_FALSE(outcome.bytes);
    EXPECT_EQ(outcome.bytes.error().text, "The signature verification failed");
}

TEST_F(DownloadTest, AnnouncedLengthOnTheWire) {
    const std::string body(512, 'x');
    struct Case {
        std::optional<std::string> header;  // raw Content-Length value; none: no header
        std::optional<std::string> announced;  // none: the client refuses the response
    };
    // The HTTP client refuses a Content-Length that is not plain digits (RFC 9112 6.3
    // makes it a framing error), so such a response ends in the client's message with
    // no progress at all.
    const Case cases[] = {{std::nullopt, "null"},       {"512", "512"},
                          {"512, 512", "512"},          {"12a", std::nullopt},
                          {"-5", std::nullopt},         {"+512", std::nullopt},
                          {"1 2", std::nullopt},        {"512, 513", std::nullopt},
                          {"18446744073709551616", std::nullopt}};
    // Two rows are less plain than the rest. A repeated equal value, "512, 512", counts as one
    // length, while the last row is 2 to the power of 64, one more than a 64-bit length can hold.
    for (const auto& c : cases) {
        const std::string label = c.header.value_or("(none)");
        LoopbackServer server([&](Connection& connection, const Request&) {
            std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
            if (c.header) head += "Content-Length: " + *c.header + "\r\n";
            connection.send(head + "\r\n");
            // Keeps the head apart from the body, so a refused length is met before any body bytes
            // are there to report.
            connection.pause(std::chrono::milliseconds(50));
            connection.send(body);
            connection.close();
        });
        const auto outcome = run(update_for(server.url("/setup.exe"), body));
        if (c.announced) {
            ASSERT_TRUE(outcome.bytes) << label << ": " << outcome.bytes.error().text;
            ASSERT_FALSE(outcome.events.empty()) << label;
            EXPECT_EQ(outcome.events.front(), started(*c.announced)) << label;
            // Only the first and last messages are compared, since the number of pieces between
            // them is not fixed.
            EXPECT_EQ(outcome.events.back(), kFinished) << label;
        } else {
            ASSERT_FALSE(outcome.bytes) << label;
            // The refusal carries the text of a failed request, not of a failed body, because it
            // happens while the head is being read.
            EXPECT_TRUE(outcome.bytes.error().text.starts_with("error sending request for url ("))
                << label << ": " << outcome.bytes.error().text;
            EXPECT_TRUE(outcome.events.empty()) << label;
        }
    }
}

TEST_F(DownloadTest, StatusOutsideSuccessSendsNoProgress) {
    // 599 has no entry in the table of reason phrases and so shows the fallback text. 304 shows
    // that a status from 300 up fails too when it is not a redirect to follow.
    const std::pair<int, std::string> cases[] = {
        {404, "`Download request failed with status: 404 Not Found`"},
        {500, "`Download request failed with status: 500 Internal Server Error`"},
        {599, "`Download request failed with status: 599 <unknown status code>`"},
        {304, "`Download request failed with status: 304 Not Modified`"},
    };
    for (const auto& [status, text] : cases) {
        LoopbackServer server([&](Connection& connection, const Request&) {
            connection.send(testing::response(status, "a body that must not be reported"));
        });
        const auto outcome = run(update_for(server.url("/setup.exe"), ""));
        ASSERT_FALSE(outcome.bytes) << status;
        EXPECT_EQ(outcome.bytes.error().text, text);
        EXPECT_TRUE(outcome.events.empty()) << status;
    }
}

TEST_F(DownloadTest, RedirectsUpToTen) {
    // /hop/N redirects to /hop/N-1; /hop/0 is the installer.
    LoopbackServer server([](Connection& connection, const Request& request) {
        // Drops the five characters of "/hop/", so "/hop/10" gives 10, which is also the number of
        // redirects still to come.
        const int hops = std::stoi(request.target.substr(5));
        if (hops == 0) {
            connection.send(testing::response(200, "installer"));
        } else {
            connection.send(testing::response(302, "", {{"Location", "/hop/" + std::to_string(hops - 1)}}));
        }
    });
    auto outcome = run(update_for(server.url("/hop/1"), "installer"));
    ASSERT_TRUE(outcome.bytes) << outcome.bytes.error().text;
    outcome = run(update_for(server.url("/hop/10"), "installer"));
    ASSERT_TRUE(outcome.bytes) << outcome.bytes.error().text;

    // One redirect more than the limit. The error comes before any installer byte, hence no
    // messages.
    outcome = run(update_for(server.url("/hop/11"), "installer"));
    ASSERT_FALSE(outcome.bytes);
    EXPECT_TRUE(outcome.bytes.error().text.starts_with("error following redirect for url ("))
        << outcome.bytes.error().text;
    EXPECT_TRUE(outcome.events.empty());
}

TEST_F(DownloadTest, BodyBrokenMidwayEndsWithoutFinished) {
    LoopbackServer server([](Connection& connection, const Request&) {
        // Offers neither byte ranges nor a validator, so the break is final and no second request
        // follows.
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n");
        connection.send(std::string(40, 'x'));
        // Gives the client time to take in the 40 bytes, so that they are reported before the
        // connection breaks.
        connection.pause(std::chrono::milliseconds(50));
        connection.close();
    });
    const auto outcome = run(update_for(server.url("/setup.exe"), std::string(100, 'x')));
    ASSERT_FALSE(outcome.bytes);
    EXPECT_TRUE(outcome.bytes.error().text.starts_with("error reading response body from url ("))
        << outcome.bytes.error().text;
    EXPECT_EQ(outcome.events, (std::vector<std::string>{started("100"), progress(40)}));
}

TEST_F(DownloadTest, RequestHeaders) {
    LoopbackServer server([](Connection& connection, const Request&) {
        connection.send(testing::response(200, "installer"));
    });
    const Update update = update_for(server.url("/setup.exe"), "installer");

    // This update has no headers of its own, so the first request shows the defaults: the Accept
    // type and the User-Agent.
    ASSERT_TRUE(run(update).bytes);
    // The lower-case "accept" must replace the default Accept, not join it, because header names
    // ignore case. The two X-Channel entries must both be sent, in this order.
    auto overridden = with_overrides(update, {.headers = HeaderList{{"accept", "application/x-msdownload"},
                                                                   {"X-Channel", "beta"},
                                                                   {"X-Channel", "nightly"}}});
    ASSERT_TRUE(overridden);
    ASSERT_TRUE(run(*overridden).bytes);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header_values("Accept"), std::vector<std::string>{"application/octet-stream"});
    EXPECT_EQ(requests[0].header("User-Agent"), "quorvane/2.14.1");
    EXPECT_EQ(requests[1].header_values("Accept"), std::vector<std::string>{"application/x-msdownload"});
    EXPECT_EQ(requests[1].header_values("X-Channel"), (std::vector<std::string>{"beta", "nightly"}));
}

TEST_F(DownloadTest, OverridesWorkOnACopy) {
    Update update;
    update.headers = {{"X-From-Check", "1"}};
    update.restart_after_install = true;

    // The first row puts a good header before the bad one, so checking only the first entry would
    // not be enough. A line break in a value could otherwise begin a new header line.
    const std::pair<HeaderList, std::string> bad[] = {
        {{{"Good", "ok"}, {"Bad Name", "x"}}, "invalid HTTP header name"},
        {{{"", "x"}}, "invalid HTTP header name"},
        {{{"X-Value", "line\nbreak"}}, "failed to parse header value"},
        {{{"X-Value", std::string("\x7f")}}, "failed to parse header value"},
    };
    for (const auto& [headers, text] : bad) {
        const auto result = with_overrides(update, {.headers = headers});
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().text, text);
    }

    // A tab is the one control character accepted here in a value. `false` is a value that was
    // given, unlike an absent member, so it overrides the record's `true`.
    const auto copy = with_overrides(update, {.headers = HeaderList{{"X-Tab", "a\tb"}},
                                              .timeout = std::chrono::milliseconds(1500),
                                              .restart_after_install = false});
    ASSERT_TRUE(copy);
    // The given list replaces the old one as a whole: X-From-Check is gone, not merged in.
    EXPECT_EQ(copy->headers, (HeaderList{{"X-Tab", "a\tb"}}));
    EXPECT_EQ(copy->timeout, std::chrono::milliseconds(1500));
    EXPECT_FALSE(copy->restart_after_install);
    EXPECT_EQ(update.headers, (HeaderList{{"X-From-Check", "1"}}));  // the original stays
    EXPECT_TRUE(with_overrides(update, {})->headers == update.headers);
}

TEST_F(DownloadTest, TimeoutProxyAndTlsSettingsReachTheClient) {
    // Time limit: the server stalls past it.
    LoopbackServer slow([](Connection& connection, const Request&) {
        // Stalls far beyond the limit of 300 ms and before any header, so the failure carries the
        // text of a failed request, not of a failed body.
        connection.pause(std::chrono::seconds(5));
        connection.send(testing::response(200, "late"));
    });
    auto limited = with_overrides(update_for(slow.url("/setup.exe"), "late"),
                                  {.timeout = std::chrono::milliseconds(300)});
    auto outcome = run(*limited);
    ASSERT_FALSE(outcome.bytes);
    EXPECT_TRUE(outcome.bytes.error().text.starts_with("error sending request for url ("))
        << outcome.bytes.error().text;

    // Proxy: the request for a host that does not exist goes to the loopback proxy.
    LoopbackServer proxy([](Connection& connection, const Request&) {
        connection.send(testing::response(200, "via proxy"));
    });
    // The .invalid domain is reserved and never resolves, so an answer can only have come through
    // the proxy.
    Update proxied = update_for("http://downloads.example.invalid/setup.exe", "via proxy");
    proxied.proxy = proxy.url("/");
    outcome = run(proxied);
    ASSERT_TRUE(outcome.bytes) << outcome.bytes.error().text;
    ASSERT_EQ(proxy.requests().size(), 1u);
    // A client sends a proxy the full URL of a plain HTTP request, where a server asked directly
    // would see only the path.
    EXPECT_EQ(proxy.requests()[0].target, "http://downloads.example.invalid/setup.exe");

    // Certificates: a server whose CA nobody trusts, with and without the relaxation.
    const auto pki = testing::make_test_pki(keys_->dir());
    LoopbackServer tls([](Connection& connection, const Request&) {
        connection.send(testing::response(200, "over tls"));
    }, testing::TlsFiles{pki.server_cert, pki.server_key});
    Update secure = update_for(tls.url("/setup.exe"), "over tls");
    outcome = run(secure);
    ASSERT_FALSE(outcome.bytes);
    // The handshake fails before there is any answer, so nothing is reported.
    EXPECT_TRUE(outcome.events.empty());
    // Relaxes the certificate check alone. The minisign proof still runs, so the bytes must match
    // their signature whichever server sent them.
    secure.accept_invalid_certs = true;
    outcome = run(secure);
    ASSERT_TRUE(outcome.bytes) << outcome.bytes.error().text;
}

}  // namespace
}  // namespace kestrune::updater
