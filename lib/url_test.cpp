/*
 * Pins down the URL parser with two tables. The first pairs accepted input with the exact text it
 * must be written back as, the second pairs refused input with the exact error text, so a change
 * in wording fails here as well as a change in parsing. Both loops put the input into the failure
 * trace and leave the test at the first row whose parse goes the wrong way.
 */
#include "lib/url.h"

#include <gtest/gtest.h>

namespace kestrune::url {
namespace {

TEST(Url, WritesBackTheNormalisedText) {
    // In 0x7f.1 the last number fills the three remaining bytes, and 2130706433 is 127 * 2^24 + 1,
    // so both give 127.0.0.1. [1:0:0:2::3:0] names six of eight pieces, so its "::" stands for two
    // zeros; of the two equally long zero runs the first is the one shortened on output. foo:/.//b
    // keeps its "/." because a bare //b would read back as a host.
    const std::pair<const char*, const char*> cases[] = {
        {"https://dl.example.com/launcher/latest.json", "https://dl.example.com/launcher/latest.json"},
        {"  HTTPS://Dl.EXAMPLE.com:443/a/./b/../c?x#y \n", "https://dl.example.com/a/c?x#y"},
        {"https://example.com", "https://example.com/"},
        {"http://example.com:8080/", "http://example.com:8080/"},
        {"https:example.com\\a\\b", "https://example.com/a/b"},
        {"https://ex\tam\nple.com/", "https://example.com/"},
        // Braces are encoded in a path but stay in a query, as templating expects.
        {"https://h/{{target}}/x?v={{current_version}}", "https://h/%7B%7Btarget%7D%7D/x?v={{current_version}}"},
        {"https://h/a b\"<>`?q=a b'\"#f g`", "https://h/a%20b%22%3C%3E%60?q=a%20b%27%22#f%20g%60"},
        {"https://h/%2e%2E/x/%2e/y", "https://h/x/y"},
        {"https://h/é", "https://h/%C3%A9"},
        {"https://user:p@ss@h/", "https://user:p%40ss@h/"},
        {"https://%65xample.com/", "https://example.com/"},
        // IPv4 in its number forms.
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0177.0.0.01./", "http://127.0.0.1/"},
        {"http://[0:0::1]:80/", "http://[::1]/"},
        {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        {"https://münchen.example/", "https://xn--mnchen-3ya.example/"},
        {"https://ＥＸＡＭＰＬＥ.com/", "https://example.com/"},
        {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
        {"foo://Host/{x}", "foo://Host/%7Bx%7D"},
        {"foo:/a/../..//b", "foo:/.//b"},
        {"file:///C:/dir/../..", "file:///C:/"},
        {"file://localhost/etc", "file:///etc"},
        {"ws://h:80/", "ws://h/"},
    };
    for (const auto& [input, href] : cases) {
        SCOPED_TRACE(input);
        auto url = parse(input);
        // Must be an ASSERT: the next lines use the value, which a failed parse does not have.
        ASSERT_TRUE(url) << url.error().text;
        EXPECT_EQ(url->text(), href);
        // Normalised text reads back to itself.
        EXPECT_EQ(parse(url->text()).value().text(), href);
    }
}

TEST(Url, RefusesWithTheReadersTexts) {
    // Several rows sit one step past a limit: 65536 no longer fits a 16-bit port, 0x100000000 is
    // 2^32, and 256 exceeds a byte. The port of twenty nines overflows 64 bits too, so it catches
    // a sum that wraps.
    const std::pair<const char*, const char*> cases[] = {
        {"", "relative URL without a base"},
        {"/launcher/latest.json", "relative URL without a base"},
        {"dl.example.com/latest.json", "relative URL without a base"},
        {"1https://h/", "relative URL without a base"},
        {"https://", "empty host"},
        {"https://user@/x", "empty host"},
        {"https://:443/", "empty host"},
        {"https://h:65536/", "invalid port number"},
        {"https://h:12a/", "invalid port number"},
        {"https://h:99999999999999999999/", "invalid port number"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://0x100000000/", "invalid IPv4 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
        {"http://[::1::2]/", "invalid IPv6 address"},
        {"http://[::1.2.3]/", "invalid IPv6 address"},
        {"https://a<b/", "invalid domain character"},
        {"https://a%25b/", "invalid domain character"},
        {"https://a^b/", "invalid domain character"},
        {"foo://a b/", "invalid domain character"},
        {"https://xn--a.example/", "invalid international domain name"},
        {"https://%ff/", "invalid international domain name"},
    };
    for (const auto& [input, message] : cases) {
        SCOPED_TRACE(input);
        auto url = parse(input);
        // The message is built only on failure, so text() is called only when there is a value.
        ASSERT_FALSE(url) << url->text();
        EXPECT_EQ(url.error().text, message);
    }
}

}  // namespace
}  // namespace kestrune::url
