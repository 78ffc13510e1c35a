#include "lib/http.h"

#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <cstdlib>
#include <filesystem>

namespace kestrune::http {
namespace {

using testing::Connection;
using testing::LoopbackServer;
using testing::Request;

struct Fetched {
    Result<HttpResponseHead> result;
    int heads = 0;
    std::vector<std::string> pieces;
    std::string body() const {
        std::string all;
        for (const auto& piece : pieces) all += piece;
        return all;
    }
};

Fetched fetch(const std::string& url, const HttpRequestOptions& options = {}) {
    Fetched fetched{fail("not run")};
    fetched.result = http_get(
        url, options, [&](const HttpResponseHead&) { return ++fetched.heads, true; },
        [&](std::string_view piece) { return fetched.pieces.emplace_back(piece), true; });
    return fetched;
}

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Http, StreamsTheBodyPieceByPieceWithHeadAndHeadersInOrder) {
    LoopbackServer server([](Connection& connection, const Request&) {
        connection.send("HTTP/1.1 200 OK\r\nX-Twice: one\r\nContent-Length: 6\r\nX-Twice: two\r\n\r\nabc");
        connection.pause(std::chrono::milliseconds(100));
        connection.send("def");
    });
    HttpRequestOptions options;
    options.headers = {{"X-Repeat", "a"}, {"Accept", "application/json"}, {"X-Repeat", "b"}, {"X-Empty", ""}};
    options.user_agent = "quorvane/2.14.1";
    const auto fetched = fetch(server.url("/latest.json?v=1"), options);
    ASSERT_TRUE(fetched.result) << fetched.result.error().text;
    EXPECT_EQ(fetched.result->status, 200);
    EXPECT_EQ(fetched.result->content_length, 6u);
    EXPECT_EQ(fetched.result->url, server.url("/latest.json?v=1"));
    const HeaderList expected_head = {{"X-Twice", "one"}, {"Content-Length", "6"}, {"X-Twice", "two"}};
    EXPECT_EQ(fetched.result->headers, expected_head);
    EXPECT_EQ(fetched.heads, 1);
    EXPECT_EQ(fetched.pieces, (std::vector<std::string>{"abc", "def"}));

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/latest.json?v=1");
    EXPECT_EQ(request.header_values("X-Repeat"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(request.header_values("Accept"), (std::vector<std::string>{"application/json"}));
    EXPECT_EQ(request.header("X-Empty"), "");
    EXPECT_EQ(request.header("User-Agent"), "quorvane/2.14.1");
}

TEST(Http, ReportsHeadOfEmptyAndChunkedBodies) {
    LoopbackServer server([](Connection& connection, const Request& request) {
        if (request.target == "/empty") {
            connection.send("HTTP/1.1 204 No Content\r\n\r\n");
        } else {
            connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                            "3\r\nabc\r\n");
            connection.pause(std::chrono::milliseconds(50));
            connection.send("2\r\nde\r\n0\r\n\r\n");
            connection.close();
        }
    });
    const auto empty = fetch(server.url("/empty"));
    ASSERT_TRUE(empty.result) << empty.result.error().text;
    EXPECT_EQ(empty.result->status, 204);
    EXPECT_EQ(empty.heads, 1);
    EXPECT_TRUE(empty.pieces.empty());

    const auto chunked = fetch(server.url("/chunked"));
    ASSERT_TRUE(chunked.result) << chunked.result.error().text;
    EXPECT_EQ(chunked.result->content_length, std::nullopt);
    EXPECT_EQ(chunked.body(), "abcde");
}

TEST(Http, StopsWhenTheCallerSaysSo) {
    LoopbackServer server([](Connection& connection, const Request&) {
        connection.send(testing::response(404, std::string(100000, 'x')));
        connection.close();
    });
    int pieces = 0;
    auto head = http_get(
        server.url(), {}, [](const HttpResponseHead&) { return false; },
        [&](std::string_view) { return ++pieces, true; });
    ASSERT_TRUE(head) << head.error().text;
    EXPECT_EQ(head->status, 404);
    EXPECT_EQ(pieces, 0);
}

TEST(Http, FollowsTenRedirectsButNotEleven) {
    LoopbackServer server([](Connection& connection, const Request& request) {
        const int left = std::stoi(request.target.substr(1));
        if (left == 0) {
            connection.send(testing::response(200, "landed"));
        } else {
            connection.send(testing::response(302, "", {{"Location", "/" + std::to_string(left - 1)}}));
        }
        connection.close();
    });
    const auto ten = fetch(server.url("/10"));
    ASSERT_TRUE(ten.result) << ten.result.error().text;
    EXPECT_EQ(ten.body(), "landed");
    EXPECT_EQ(ten.result->url, server.url("/0"));

    const auto eleven = fetch(server.url("/11"));
    ASSERT_FALSE(eleven.result);
    EXPECT_TRUE(eleven.result.error().text.starts_with("error following redirect for url (" + server.url("/")))
        << eleven.result.error().text;
    EXPECT_EQ(eleven.heads, 0);
}

TEST(Http, TellsSendingFailuresFromBodyFailures) {
    const auto unreachable_url = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/latest.json";
    const auto unreachable = fetch(unreachable_url);
    ASSERT_FALSE(unreachable.result);
    EXPECT_TRUE(unreachable.result.error().text.starts_with("error sending request for url (" + unreachable_url + "): "))
        << unreachable.result.error().text;
    EXPECT_EQ(unreachable.heads, 0);
    // A password in the URL never reaches an error text.
    const auto with_password = fetch("http://launcher:hunter2@127.0.0.1:" + std::to_string(testing::unused_port()) + "/");
    ASSERT_FALSE(with_password.result);
    EXPECT_EQ(with_password.result.error().text.find("hunter2"), std::string::npos);
    EXPECT_NE(with_password.result.error().text.find("launcher:***@"), std::string::npos);

    LoopbackServer server([](Connection& connection, const Request& request) {
        if (request.target == "/cut") {
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial");
        } else {
            // Content-Length is digits only; curl alone would read "+512" as 512.
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: +7\r\n\r\npartial");
        }
        connection.close();
    });
    const auto cut = fetch(server.url("/cut"));
    ASSERT_FALSE(cut.result);
    EXPECT_TRUE(cut.result.error().text.starts_with("error reading response body from url (" + server.url("/cut") + "): "))
        << cut.result.error().text;
    EXPECT_EQ(cut.heads, 1);

    const auto signed_length = fetch(server.url("/plus"));
    ASSERT_FALSE(signed_length.result);
    EXPECT_EQ(signed_length.result.error().text,
              "error sending request for url (" + server.url("/plus") + "): invalid Content-Length `+7`");
    EXPECT_TRUE(signed_length.pieces.empty());
}

// Only a lost connection may go better when asked again; every other failure names no cause.
TEST(Http, NamesALostConnectionAsTheCauseOfAFailure) {
    LoopbackServer server([](Connection& connection, const Request& request) {
        if (request.target == "/cut") {
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial");
        } else if (request.target == "/slow") {
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
            connection.pause(std::chrono::seconds(10));
        } else if (request.target == "/to-ftp") {
            connection.send(testing::response(302, "", {{"Location", "ftp://127.0.0.1/setup.exe"}}));
        } else {
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: +7\r\n\r\npartial");
        }
        connection.close();
    });
    struct Case {
        const char* name;
        std::string url;
        HttpRequestOptions options;
        FailureCause cause;
    };
    const Case cases[] = {
        {"nobody listens", "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/", {},
         FailureCause::ConnectionLost},
        {"the body breaks off", server.url("/cut"), {}, FailureCause::ConnectionLost},
        {"the time limit", server.url("/slow"), {.timeout = std::chrono::milliseconds(300)}, FailureCause::Other},
        {"a refused redirect", server.url("/to-ftp"), {}, FailureCause::Other},
        {"a fault in the head", server.url("/plus"), {}, FailureCause::Other},
        {"a header that cannot be sent", server.url("/cut"), {.headers = {{"Bad Name", "x"}}}, FailureCause::Other},
    };
    for (const auto& c : cases) {
        const HttpResult result = http_get(c.url, c.options, {}, {});
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().cause, c.cause) << c.name << ": " << result.error().text;
    }
}

TEST(Http, TimeoutCoversTheWholeRequest) {
    LoopbackServer server([](Connection& connection, const Request&) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
        connection.pause(std::chrono::seconds(10));
        connection.send("{}");
    });
    HttpRequestOptions options;
    options.timeout = std::chrono::milliseconds(1500);
    const auto started = std::chrono::steady_clock::now();
    const auto fetched = fetch(server.url(), options);
    ASSERT_FALSE(fetched.result);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

TEST(Http, RefusesBadHeadersAndProxiesBeforeConnecting) {
    const std::pair<HttpRequestOptions, const char*> cases[] = {
        {{.headers = {{"Bad Name", "x"}}}, "invalid HTTP header name"},
        {{.headers = {{"", "x"}}}, "invalid HTTP header name"},
        {{.headers = {{"X-Injected", "a\r\nHost: evil"}}}, "failed to parse header value"},
        {{.headers = {{"X-Del", "a\x7f"}}}, "failed to parse header value"},
        {{.proxy = "ftp://127.0.0.1:1"}, "error building the HTTP client: unsupported proxy scheme `ftp`"},
        {{.proxy = "127.0.0.1:8080"}, "error building the HTTP client: invalid proxy URL: relative URL without a base"},
    };
    for (const auto& [options, message] : cases) {
        SCOPED_TRACE(message);
        auto result = http_get("http://127.0.0.1:1/", options, {}, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, message);
    }
    EXPECT_TRUE(valid_header_value("tab\tand high bytes \xc3\xa9"));
}

TEST(Http, UsesExplicitAndEnvironmentProxiesAndHonoursNoProxy) {
    LoopbackServer proxy([](Connection& connection, const Request&) {
        connection.send(testing::response(200, "via proxy"));
        connection.close();
    });
    LoopbackServer direct([](Connection& connection, const Request&) {
        connection.send(testing::response(200, "direct"));
        connection.close();
    });
    ScopedEnv clear_lower("http_proxy", nullptr), clear_all("all_proxy", nullptr), clear_all_upper("ALL_PROXY", nullptr);
    ScopedEnv clear_no_lower("no_proxy", nullptr), clear_no("NO_PROXY", nullptr), clear_cgi("REQUEST_METHOD", nullptr);

    HttpRequestOptions explicit_proxy;
    explicit_proxy.proxy = proxy.url();
    EXPECT_EQ(fetch("http://kestrune.invalid/latest.json", explicit_proxy).body(), "via proxy");
    EXPECT_EQ(proxy.requests().back().target, "http://kestrune.invalid/latest.json");

    {
        ScopedEnv upper("HTTP_PROXY", proxy.url().c_str());
        EXPECT_EQ(fetch(direct.url("/a")).body(), "via proxy");
        ScopedEnv bypass("NO_PROXY", "127.0.0.1");
        EXPECT_EQ(fetch(direct.url("/b")).body(), "direct");
    }
    {
        ScopedEnv all("ALL_PROXY", proxy.url().c_str());
        ScopedEnv bypass("no_proxy", "localhost,127.0.0.1");
        EXPECT_EQ(fetch(direct.url("/c")).body(), "direct");
    }
    EXPECT_EQ(fetch(direct.url("/d")).body(), "direct");

    // The system's setting comes last: asked per address, and only when neither an explicit
    // proxy nor the environment names one.
    std::vector<std::string> asked;
    HttpRequestOptions system;
    system.system_proxy = [&](std::string_view url) -> std::optional<std::string> {
        asked.emplace_back(url);
        return url.find("/direct") == std::string_view::npos ? std::optional(proxy.url()) : std::nullopt;
    };
    EXPECT_EQ(fetch("http://kestrune.invalid/system.json", system).body(), "via proxy");
    EXPECT_EQ(proxy.requests().back().target, "http://kestrune.invalid/system.json");
    EXPECT_EQ(fetch(direct.url("/direct"), system).body(), "direct");
    EXPECT_EQ(asked, (std::vector<std::string>{"http://kestrune.invalid/system.json", direct.url("/direct")}));
    {
        ScopedEnv environment("http_proxy", proxy.url().c_str());
        system.proxy = std::nullopt;
        EXPECT_EQ(fetch(direct.url("/e"), system).body(), "via proxy");
        system.proxy = direct.url();
        EXPECT_EQ(fetch("http://kestrune.invalid/f", system).body(), "direct");
    }
    EXPECT_EQ(asked.size(), 2u);
}

class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        trusted_ = testing::make_test_pki(dir_.path(), "trusted");
        stranger_ = testing::make_test_pki(dir_.path(), "stranger");
        misnamed_ = testing::make_test_pki(dir_.path(), "misnamed", {"elsewhere.invalid"});
    }
    static void answer(Connection& connection, const Request&) {
        connection.send(testing::response(200, "secret"));
        connection.close();
    }
    testing::TempDir dir_;
    testing::TestPki trusted_, stranger_, misnamed_;
};

TEST_F(HttpsTest, TrustsSslCertFileAndRefusesUnknownCasAndNames) {
    ScopedEnv ca("SSL_CERT_FILE", trusted_.ca_cert.c_str());
    LoopbackServer good(answer, testing::TlsFiles{trusted_.server_cert, trusted_.server_key});
    const auto ok = fetch(good.url());
    ASSERT_TRUE(ok.result) << ok.result.error().text;
    EXPECT_EQ(ok.body(), "secret");
    EXPECT_EQ(fetch("https://localhost:" + std::to_string(good.port()) + "/").body(), "secret");

    LoopbackServer unknown(answer, testing::TlsFiles{stranger_.server_cert, stranger_.server_key});
    const auto refused = fetch(unknown.url());
    ASSERT_FALSE(refused.result);
    EXPECT_TRUE(refused.result.error().text.starts_with("error sending request for url (" + unknown.url() + "): "));
    EXPECT_TRUE(fetch(unknown.url(), {.accept_invalid_certs = true}).result);

    // misnamed_ has its own CA; trust it too by pointing SSL_CERT_FILE there.
    ScopedEnv other_ca("SSL_CERT_FILE", misnamed_.ca_cert.c_str());
    LoopbackServer wrong_name(answer, testing::TlsFiles{misnamed_.server_cert, misnamed_.server_key});
    EXPECT_FALSE(fetch(wrong_name.url()).result);
    EXPECT_EQ(fetch(wrong_name.url(), {.accept_invalid_hostnames = true}).body(), "secret");
}

TEST_F(HttpsTest, SslCertFileAddsToTheSystemsOwnCertificates) {
    // The system's list comes from its store (as on Windows); the file names another CA.
    std::ifstream file(trusted_.ca_cert);
    const std::string system_pem{std::istreambuf_iterator<char>(file), {}};
    const HttpRequestOptions with_store{.system_certificates = [&] { return std::optional(system_pem); }};
    ScopedEnv ca("SSL_CERT_FILE", stranger_.ca_cert.c_str());
    LoopbackServer by_store(answer, testing::TlsFiles{trusted_.server_cert, trusted_.server_key});
    LoopbackServer by_file(answer, testing::TlsFiles{stranger_.server_cert, stranger_.server_key});
    EXPECT_EQ(fetch(by_store.url(), with_store).body(), "secret");
    EXPECT_EQ(fetch(by_file.url(), with_store).body(), "secret");
    EXPECT_FALSE(fetch(by_store.url()).result);  // without the store, only libcurl's bundle and the file
}

TEST_F(HttpsTest, RedirectsNeverLeaveHttpsAndFollowOnlyHttpAndHttps) {
    ScopedEnv ca("SSL_CERT_FILE", trusted_.ca_cert.c_str());
    LoopbackServer plain([](Connection& connection, const Request& request) {
        if (request.target == "/up") {
            connection.send(testing::response(302, "", {{"Location", request.header("X-Next").value_or("")}}));
        } else {
            connection.send(testing::response(200, "plain"));
        }
        connection.close();
    });
    std::string secure_url;
    LoopbackServer secure(
        [&](Connection& connection, const Request& request) {
            if (const auto next = request.header("X-Next"); next && request.target != "/landed") {
                connection.send(testing::response(302, "", {{"Location", *next}}));
            } else {
                connection.send(testing::response(200, "secure"));
            }
            connection.close();
        },
        testing::TlsFiles{trusted_.server_cert, trusted_.server_key});

    struct Case {
        std::string from;
        std::string location;
        std::string outcome;  // the body, or the start of the error after the URL
    };
    const Case cases[] = {
        {secure.url("/"), secure.url("/landed"), "secure"},
        {secure.url("/"), "/landed", "secure"},
        {plain.url("/up"), secure.url("/landed"), "secure"},
        {plain.url("/up"), "/elsewhere", "plain"},
        {secure.url("/"), plain.url("/"), "error following redirect for url (" + secure.url("/") +
                                              "): a redirect from https to http is refused"},
        {secure.url("/"), "ftp://127.0.0.1/setup.exe",
         "error following redirect for url (" + secure.url("/") +
             "): a redirect to `ftp` is refused; only http and https are followed"},
        {plain.url("/up"), "file:///etc/passwd",
         "error following redirect for url (" + plain.url("/up") +
             "): a redirect to `file` is refused; only http and https are followed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.location);
        const auto fetched = fetch(c.from, {.headers = {{"X-Next", c.location}}});
        if (c.outcome.starts_with("error")) {
            ASSERT_FALSE(fetched.result);
            EXPECT_EQ(fetched.result.error().text, c.outcome);
            EXPECT_EQ(fetched.heads, 0);
        } else {
            ASSERT_TRUE(fetched.result) << fetched.result.error().text;
            EXPECT_EQ(fetched.body(), c.outcome);
        }
    }
}

TEST(Http, CredentialsStayWithTheFirstOrigin) {
    LoopbackServer elsewhere([](Connection& connection, const Request&) {
        connection.send(testing::response(200, "elsewhere"));
        connection.close();
    });
    LoopbackServer first([&](Connection& connection, const Request& request) {
        if (request.target == "/same") {
            connection.send(testing::response(302, "", {{"Location", "/landed"}}));
        } else if (request.target == "/away") {
            connection.send(testing::response(302, "", {{"Location", elsewhere.url("/landed")}}));
        } else {
            connection.send(testing::response(200, "first"));
        }
        connection.close();
    });
    const HttpRequestOptions options{.headers = {{"authorization", "Bearer t0ken"},
                                                 {"Cookie", "session=1"},
                                                 {"Proxy-Authorization", "Basic cHJveHk="},
                                                 {"X-Channel", "beta"}}};
    ASSERT_EQ(fetch(first.url("/same"), options).body(), "first");
    ASSERT_EQ(fetch(first.url("/away"), options).body(), "elsewhere");

    const auto landed_same = first.requests().at(1);
    EXPECT_EQ(landed_same.header("Authorization"), "Bearer t0ken");
    EXPECT_EQ(landed_same.header("Cookie"), "session=1");
    EXPECT_EQ(landed_same.header("Proxy-Authorization"), "Basic cHJveHk=");
    const auto landed_away = elsewhere.requests().at(0);
    EXPECT_EQ(landed_away.header("Authorization"), std::nullopt);
    EXPECT_EQ(landed_away.header("Cookie"), std::nullopt);
    EXPECT_EQ(landed_away.header("Proxy-Authorization"), std::nullopt);
    EXPECT_EQ(landed_away.header("X-Channel"), "beta");
}

TEST_F(HttpsTest, SslCertFileCountsOnlyAsARegularFileOfSaneSize) {
    LoopbackServer secure(answer, testing::TlsFiles{trusted_.server_cert, trusted_.server_key});
    // The CA first, then enough padding to pass the size bound: it must not be read at all.
    const auto oversized = dir_ / "oversized.pem";
    std::filesystem::copy_file(trusted_.ca_cert, oversized);
    std::filesystem::resize_file(oversized, std::uintmax_t{17} << 20);
    const std::pair<std::string, bool> cases[] = {
        {trusted_.ca_cert.string(), true},
        {oversized.string(), false},
        {"/dev/zero", false},  // endless: once read whole on every request
        {dir_.path().string(), false},
    };
    for (const auto& [path, trusted] : cases) {
        SCOPED_TRACE(path);
        ScopedEnv ca("SSL_CERT_FILE", path.c_str());
        const auto fetched = fetch(secure.url());
        EXPECT_EQ(static_cast<bool>(fetched.result), trusted);
    }
}

}  // namespace
}  // namespace kestrune::http
