/*
 * Checks the proxy list rules with tables of cases, each holding a list, a query and the expected
 * answer; a failure shows the list it came from. The first table is about choosing a proxy for a
 * scheme, the second about hosts that go direct.
 */
#include "platform/system_proxy.h"

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

TEST(ProxyForScheme, TakesTheSchemesOwnEntryThenOneForEveryScheme) {
    struct Case {
        const char* list;
        const char* scheme;
        std::optional<std::string> proxy;
    };
    const Case cases[] = {
        {"proxy.corp:8080", "https", "http://proxy.corp:8080"},
        {"http=web.corp:80;https=secure.corp:443", "https", "http://secure.corp:443"},
        {"http=web.corp:80;https=secure.corp:443", "http", "http://web.corp:80"},
        {"HTTPS=secure.corp:443", "https", "http://secure.corp:443"},
        {"http=web.corp:80", "https", std::nullopt},
        // An entry for every scheme yields to the scheme's own, wherever it stands.
        {"fallback.corp:3128 https=secure.corp:443", "https", "http://secure.corp:443"},
        {"https=socks5://s.corp:1080", "https", "socks5://s.corp:1080"},
        {"https=", "https", std::nullopt},
        {"", "https", std::nullopt},
        {" ; ;", "https", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(proxy_for_scheme(c.list, c.scheme), c.proxy);
    }
}

TEST(BypassesProxy, WildcardsCaseAndLocalHosts) {
    struct Case {
        const char* list;
        const char* host;
        bool direct;
    };
    // A pattern must cover the whole host: "*.corp.example" needs its leading dot, so corp.example
    // does not match, and "10.*" fails at the second character of 110.1.2.3. In "a*b*c" on
    // "axxbyyc" the stars take "xx" and "yy"; without the final c the text runs out first.
    const Case cases[] = {
        {"<local>", "intranet", true},
        {"<local>", "dl.example.net", false},
        {"*.corp.example", "dl.corp.example", true},
        {"*.corp.example", "corp.example", false},
        {"*.CORP.example", "Dl.corp.EXAMPLE", true},
        {"10.*;192.168.*", "10.1.2.3", true},
        {"10.*;192.168.*", "110.1.2.3", false},
        {"dl.example.net", "dl.example.net.evil", false},
        {"*", "anything", true},
        {"", "dl.example.net", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.host);
        EXPECT_EQ(bypasses_proxy(c.list, c.host), c.direct);
    }
}

}  // namespace
}  // namespace kestrune::platform
