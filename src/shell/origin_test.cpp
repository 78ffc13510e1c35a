#include "src/shell/origin.h"

#include <gtest/gtest.h>

namespace kestrune::shell {
namespace {

using permissions::OriginKind;

TEST(Origin, OnlyTheInterfacesOwnOriginIsLocal) {
    struct Case {
        const char* uri;
        OriginKind kind;
    };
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
        EXPECT_EQ(origin_of(test.uri), test.kind);
    }
    EXPECT_EQ(local_url("index.html"), "kestrune://localhost/index.html");
    EXPECT_EQ(origin_of(local_url("index.html")), OriginKind::Local);
}

}  // namespace
}  // namespace kestrune::shell
