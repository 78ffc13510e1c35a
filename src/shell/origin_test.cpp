/*
 * Checks LocalOrigin for two scheme and host pairs: a table of URIs to classify for the first,
 * then the built addresses and a few near misses for the second.
 */
#include "src/shell/origin.h"

#include <gtest/gtest.h>

namespace kestrune::shell {
namespace {

using permissions::OriginKind;

// The form the WebKitGTK backend serves; the rules are the same for every address.
constexpr LocalOrigin kServedOrigin{"kestrune", "localhost"};

TEST(Origin, OnlyTheInterfacesOwnOriginIsLocal) {
    struct Case {
        const char* uri;
        OriginKind kind;
    };
    // Three of the remote rows begin with the whole origin and fail only on the next character:
    // '.', ':' or '@'. The other remote rows, the empty string included, already fail the prefix
    // comparison. In the row with a query and a fragment, the slash after the host decides.
    const Case cases[] = {
        {"kestrune://localhost/index.html", OriginKind::Local},
        {"kestrune://localhost/", OriginKind::Local},
        {"kestrune://localhost", OriginKind::Local},
        {"kestrune://localhost/library?x=1#top", OriginKind::Local},
        {"kestrune://localhost.example.com/", OriginKind::Remote},
        {"kestrune://localhost:8080/", OriginKind::Remote},
        {"kestrune://localhost@evil.example/", OriginKind::Remote},
        {"kestrune://other/index.html", OriginKind::Remote},
        {"http://localhost/index.html", OriginKind::Remote},
        {"https://127.0.0.1/", OriginKind::Remote},
        {"http://ipc.localhost/", OriginKind::Remote},
        {"data:text/html,<p>hi</p>", OriginKind::Remote},
        {"file:///etc/passwd", OriginKind::Remote},
        {"about:blank", OriginKind::Remote},
        {"", OriginKind::Remote},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.uri);
        EXPECT_EQ(kServedOrigin.kind_of(test.uri), test.kind);
    }
    EXPECT_EQ(kServedOrigin.url("index.html"), "kestrune://localhost/index.html");
    // url() and kind_of() have to agree, or the window's own page would count as remote.
    EXPECT_EQ(kServedOrigin.kind_of(kServedOrigin.url("index.html")), OriginKind::Local);

    // The plain HTTP form: the same rules, and the custom-scheme form is another origin.
    constexpr LocalOrigin http{"http", "kestrune.localhost"};
    // The leading slash is dropped before joining, so "/index.html" and "index.html" give the same
    // address.
    EXPECT_EQ(http.url("/index.html"), "http://kestrune.localhost/index.html");
    EXPECT_EQ(http.kind_of("http://kestrune.localhost/updates"), OriginKind::Local);
    EXPECT_EQ(http.kind_of("http://kestrune.localhost.evil/"), OriginKind::Remote);
    // Differs from the prefix at the fifth character, 's' against ':', so the secure form of the
    // same host is another origin.
    EXPECT_EQ(http.kind_of("https://kestrune.localhost/"), OriginKind::Remote);
    EXPECT_EQ(http.kind_of("kestrune://localhost/"), OriginKind::Remote);
}

}  // namespace
}  // namespace kestrune::shell
