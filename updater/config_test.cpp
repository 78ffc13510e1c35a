/*
 * Checks read_config from both sides: sections that must be read, with the values and defaults
 * they give, and sections that must be refused, with the exact error text. Each case parses a JSON
 * literal and passes it in directly, so no settings file is needed. Changing the wording of an
 * error in the reader, or the order of its checks, can therefore break these tests.
 */
#include "updater/config.h"

#include <gtest/gtest.h>

namespace kestrune::updater {
namespace {

using nlohmann::json;

// The first section mixes the spellings, even inside `windows`, since the alias is chosen key by
// key. `somethingElse` shows that an unknown key does no harm.
TEST(Config, ReadsBothKeySpellingsWithDefaults) {
    const auto config = read_config(json::parse(R"({
        "endpoints": ["https://dl.example.com/launcher/{{target}}/latest.json"],
        "pubkey": "cHVia2V5",
        "windows": {"install-mode": "quiet", "installerArgs": ["/S"]},
        "dangerous-accept-invalid-certs": true,
        "allowDowngrades": true,
        "somethingElse": [1, 2, 3]
    })"));
    ASSERT_TRUE(config) << config.error().text;
    ASSERT_EQ(config->endpoints.size(), 1u);
    // The parsed URL holds the braces percent-encoded, so `{{target}}` is stored as
    // `%7B%7Btarget%7D%7D`; code looking for the placeholder in this text has to expect that form.
    EXPECT_EQ(config->endpoints[0].text(), "https://dl.example.com/launcher/%7B%7Btarget%7D%7D/latest.json");
    EXPECT_EQ(config->pubkeys, std::vector<std::string>{"cHVia2V5"});
    ASSERT_TRUE(config->windows);
    EXPECT_EQ(config->windows->install_mode, InstallMode::Quiet);
    EXPECT_EQ(config->windows->installer_args, std::vector<std::string>{"/S"});
    EXPECT_TRUE(config->dangerous_accept_invalid_certs);
    EXPECT_TRUE(config->allow_downgrades);
    EXPECT_FALSE(config->dangerous_insecure_transport_protocol);
    EXPECT_FALSE(config->dangerous_accept_invalid_hostnames);
    EXPECT_FALSE(config->require_signed_version);

    // `pubkey` is the one required key. The expectations further down check that endpoints stay
    // empty and that `windows` stays unset rather than filled with defaults.
    const auto minimal = read_config(json::parse(R"({"pubkey": "k"})"));
    ASSERT_TRUE(minimal);
    // Several keys while the signing key is replaced.
    const auto rotating = read_config(json::parse(R"({"pubkey": ["old", "new"]})"));
    ASSERT_TRUE(rotating) << rotating.error().text;
    EXPECT_EQ(rotating->pubkeys, (std::vector<std::string>{"old", "new"}));
    EXPECT_TRUE(minimal->endpoints.empty());
    EXPECT_FALSE(minimal->windows);

    // The same kind of `http` endpoint is refused in the next test, where the flag is not set.
    const auto insecure = read_config(json::parse(
        R"({"pubkey": "k", "endpoints": ["http://127.0.0.1:8080/x"], "dangerousInsecureTransportProtocol": true})"));
    ASSERT_TRUE(insecure) << insecure.error().text;
    EXPECT_EQ(insecure->endpoints[0].text(), "http://127.0.0.1:8080/x");
}

TEST(Config, RefusesWithTheReason) {
    const std::pair<const char*, const char*> cases[] = {
        {R"([])", "invalid type: sequence, expected struct Config"},
        {R"({})", "missing field `pubkey`"},
        {R"({"pubkey": 5})", "invalid type: integer `5`, expected a string or a sequence of strings"},
        {R"({"pubkey": []})", "invalid length 0, expected at least one public key in `pubkey`"},
        {R"({"pubkey": ["k", null]})", "invalid type: null, expected a string"},
        {R"({"pubkey": "k", "endpoints": "https://h/"})", "invalid type: string \"https://h/\", expected a sequence"},
        {R"({"pubkey": "k", "endpoints": ["/latest.json"]})", "relative URL without a base"},
        {R"({"pubkey": "k", "endpoints": ["http://h/latest.json"]})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"pubkey": "k", "endpoints": ["HTTPS://h/"], "allowDowngrades": null})",
         "invalid type: null, expected a boolean"},
        {R"({"pubkey": "k", "require-signed-version": "true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"pubkey": "k", "allowDowngrades": 1.5})", "invalid type: floating point `1.5`, expected a boolean"},
        {R"({"pubkey": "k", "allowDowngrades": true, "allow-downgrades": false})", "duplicate field `allowDowngrades`"},
        {R"({"pubkey": "k", "windows": {"installMode": "silent"}})",
         "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
        {R"({"pubkey": "k", "windows": {"installerArgs": [1]}})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& [text, reason] : cases) {
        // Adds the JSON text to a failure message, as the rows share the same assertions.
        SCOPED_TRACE(text);
        const auto config = read_config(json::parse(text));
        // Guards the call to error() below; a row that is wrongly accepted ends the test, and
        // later rows do not run.
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().text, reason);
    }
    EXPECT_EQ(config_failure_text(Error{"missing field `pubkey`"}),
              "error deserializing 'plugins.updater' within your configuration: missing field `pubkey`");
}

}  // namespace
}  // namespace kestrune::updater
