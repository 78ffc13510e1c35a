/*
 * Checks the plain functions behind the web view against the program's real embedded assets and
 * configured policy. Requests are compared with what the shared asset rules answer for the same
 * path, so the tests pin down the translation between address and path and not the contents of the
 * table. Messages are run through a table of admitted and refused senders and texts, and the
 * outgoing JSON is compared character by character.
 */
#include "src/shell/win32/webview_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/assets/serve.h"
#include "src/config.h"

namespace kestrune::shell::win32 {
namespace {

const assets::AssetTable& table() { return assets::embedded_asset_table(); }

std::string script_key() {
    // The script's name is looked up, not written down, so the tests survive a change of name. An
    // empty result stops the first test at its ASSERT_FALSE.
    for (const auto& asset : table().entries())
        if (asset.key.ends_with(".js")) return std::string(asset.key);
    return {};
}

TEST(RespondToRequest, ServesTheLocalOriginByTheSharedRulesAndNothingElse) {
    const std::string policy(config::content_security_policy());
    const std::string script = script_key();
    ASSERT_FALSE(script.empty());
    struct Case {
        std::string uri;
        std::optional<std::string> path;  // what the shared rules are asked; none: Not Found
    };
    // The first six share the exact origin and differ in what follows it: no slash, a query and
    // fragment, a path still percent-encoded. The other five each miss the origin, by a longer
    // host, a port, another scheme or no host at all, and must not reach the table.
    const Case cases[] = {
        {"http://kestrune.localhost/", "/"},
        {"http://kestrune.localhost", "/"},
        {"http://kestrune.localhost/index.html?from=start#top", "/index.html"},
        {"http://kestrune.localhost" + script, script},
        {"http://kestrune.localhost/updates/first-look", "/updates/first-look"},
        {"http://kestrune.localhost/%2E%2E/secret", "/%2E%2E/secret"},
        {"http://kestrune.localhost.evil/", std::nullopt},
        {"http://kestrune.localhost:8080/", std::nullopt},
        {"https://kestrune.localhost/", std::nullopt},
        {"kestrune://localhost/index.html", std::nullopt},
        {"about:blank", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const WebResponse response = respond_to_request(table(), policy, c.uri);
        if (!c.path) {
            EXPECT_EQ(response.status, 404);
            EXPECT_EQ(response.reason, "Not Found");
            continue;
        }
        auto expected = assets::serve(table(), policy, *c.path);
        // Even the paths that name no obvious asset have to be answered by the shared rules; a
        // failure here means the table or those rules changed, not the address handling.
        ASSERT_TRUE(expected.has_value()) << expected.error().text;
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.reason, "OK");
        EXPECT_EQ(response.body, expected->bytes);
        std::string headers = "Content-Type: " + expected->content_type;
        if (expected->content_security_policy) headers += "\r\nContent-Security-Policy: " + *expected->content_security_policy;
        EXPECT_EQ(response.headers, headers);
    }
    // The document carries the policy with the module script's hash, as on every web view.
    const WebResponse index = respond_to_request(table(), policy, "http://kestrune.localhost/");
    EXPECT_NE(index.headers.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(index.headers.find("'sha256-"), std::string::npos);
    // A script is served without the policy header, which shows that the header depends on the
    // asset and is not added to each response.
    EXPECT_EQ(respond_to_request(table(), policy, "http://kestrune.localhost" + script).headers.find("Security"),
              std::string::npos);
}

TEST(AdmitMessage, OnlyCallsFromTheLocalDocumentWithAnIdReachTheBridge) {
    const std::string local = "http://kestrune.localhost/index.html";
    const std::string call = R"({"id":7,"cmd":"plugin:updater|check","args":{},"channels":[]})";
    struct Case {
        const char* name;
        std::string source;
        std::string message;
        std::optional<std::uint64_t> id;
    };
    // Each refused case spoils one thing and keeps the rest valid, so it fails for the reason in
    // its name. The two large ids sit on either side of the limit: 9007199254740991 is 2^53 - 1
    // and passes, one more is refused. The long message is well-formed and has id 1; its padding
    // alone is 5 << 20, or 5242880, bytes.
    const Case cases[] = {
        {"the interface", local, call, 7},
        {"a later call", "http://kestrune.localhost/#/updates", R"({"cmd":"x","id":9007199254740991})",
         9007199254740991},
        {"another origin", "https://example.com/", call, std::nullopt},
        {"a look-alike host", "http://kestrune.localhost.example.com/", call, std::nullopt},
        {"about:blank", "about:blank", call, std::nullopt},
        {"a data: document", "data:text/html,<script>chrome.webview.postMessage('x')</script>", call, std::nullopt},
        {"not JSON", local, "plugin:updater|check", std::nullopt},
        {"JSON with trailing text", local, call + "x", std::nullopt},
        {"no id", local, R"({"cmd":"plugin:updater|check"})", std::nullopt},
        {"id zero", local, R"({"id":0,"cmd":"c"})", std::nullopt},
        {"negative id", local, R"({"id":-1,"cmd":"c"})", std::nullopt},
        {"id as text", local, R"({"id":"7","cmd":"c"})", std::nullopt},
        {"id beyond what a script counts", local, R"({"id":9007199254740992,"cmd":"c"})", std::nullopt},
        {"an id nested deeper only", local, R"({"cmd":"c","args":{"id":3}})", std::nullopt},
        {"megabytes long", local, R"({"id":1,"cmd":"c","args":{"pad":")" + std::string(5 << 20, 'a') + "\"}}",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto admitted = admit_message(c.source, c.message);
        if (c.id) {
            ASSERT_TRUE(admitted.has_value()) << admitted.error().text;
            // The id has to come back exactly, since the page matches an answer to its call by
            // this number.
            EXPECT_EQ(admitted->id, *c.id);
        } else {
            EXPECT_FALSE(admitted.has_value());
        }
    }
}

TEST(WebMessages, AnswersAndBatchesAreTheJsonThePageReads) {
    EXPECT_EQ(answer_json(3, CommandResult{{"version", "0.2.0"}, {"rid", 12}}),
              R"({"id":3,"result":{"version":"0.2.0","rid":12}})");
    // A command that returns nothing still gets a "result" member, holding null, so the page can
    // tell it from an error.
    EXPECT_EQ(answer_json(4, CommandResult(nullptr)), R"({"id":4,"result":null})");
    EXPECT_EQ(answer_json(5, fail("The resource id 9 is invalid. \"quoted\"")),
              R"({"id":5,"error":"The resource id 9 is invalid. \"quoted\""})");
    // Message texts are already JSON and go in as they are, not as quoted strings; channels 1 and
    // 2 count their sequence separately from 0.
    EXPECT_EQ(batch_json({{1, 0, R"({"event":"Started","data":{"contentLength":10}})"},
                          {1, 1, R"({"event":"Progress","data":{"chunkLength":4}})"},
                          {2, 0, "null"}}),
              R"({"batch":[[1,0,{"event":"Started","data":{"contentLength":10}}],)"
              R"([1,1,{"event":"Progress","data":{"chunkLength":4}}],[2,0,null]]})");
    // An empty batch is still a complete object.
    EXPECT_EQ(batch_json({}), R"({"batch":[]})");
}

}  // namespace
}  // namespace kestrune::shell::win32
