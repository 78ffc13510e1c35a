/*
 * Turns the updater's JSON section into a `Config`, or into the reason for the first thing that
 * does not fit. read_config walks the section in a fixed order: the shape of the endpoints, the
 * public keys, the Windows settings, the flags, and last the endpoint URLs. The small readers
 * above it check one JSON type each, and their errors pass straight up through KESTRUNE_TRY. Since
 * the first failure ends the reading, a half-filled `Config` never reaches the caller.
 */
#include "updater/config.h"

#include "lib/json_description.h"

namespace kestrune::updater {
namespace {

// The member under its camelCase name or its kebab-case alias; both at once is a
// duplicate, as if the key had been written twice.
Result<const nlohmann::json*> member(const nlohmann::json& object, const char* camel, const char* kebab) {
    // A null pointer means the key is absent; a key written with a JSON null yields a pointer to
    // that null, which the type checks then refuse. The pointer refers into `object`, so it must
    // not outlive it. Without a kebab name only the first spelling is looked up.
    const auto first = object.find(camel);
    const auto second = kebab ? object.find(kebab) : object.end();
    if (first != object.end() && second != object.end()) return fail("duplicate field `" + std::string(camel) + "`");
    if (first != object.end()) return &*first;
    if (second != object.end()) return &*second;
    return nullptr;
}

Result<bool> read_bool(const nlohmann::json& object, const char* camel, const char* kebab) {
    auto found = KESTRUNE_TRY(member(object, camel, kebab));
    // An absent flag reads as false, so a flag that should default to true could not go through
    // here.
    if (found == nullptr) return false;
    if (!found->is_boolean()) return invalid_json_type(*found, "a boolean");
    return found->get<bool>();
}

// One item of another type fails the whole list. An empty array is accepted here; where that is
// not allowed, as for `pubkey`, the caller checks.
Result<std::vector<std::string>> read_strings(const nlohmann::json& value) {
    if (!value.is_array()) return invalid_json_type(value, "a sequence");
    std::vector<std::string> texts;
    for (const auto& item : value) {
        if (!item.is_string()) return invalid_json_type(item, "a string");
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

Result<WindowsConfig> read_windows(const nlohmann::json& value) {
    if (!value.is_object()) return invalid_json_type(value, "struct WindowsConfig");
    WindowsConfig windows;
    auto mode = KESTRUNE_TRY(member(value, "installMode", "install-mode"));
    if (mode != nullptr) {
        const auto& text = *mode;
        if (!text.is_string()) return invalid_json_type(text, "a string");
        const auto name = text.get<std::string>();
        // Values match exactly, including case, and have no kebab-case alias. Without the key the
        // mode stays Passive.
        if (name == "basicUi") windows.install_mode = InstallMode::BasicUi;
        else if (name == "quiet") windows.install_mode = InstallMode::Quiet;
        else if (name == "passive") windows.install_mode = InstallMode::Passive;
        else return fail("unknown variant `" + name + "`, expected one of `basicUi`, `quiet`, `passive`");
    }
    auto args = KESTRUNE_TRY(member(value, "installerArgs", "installer-args"));
    if (args != nullptr) {
        auto texts = KESTRUNE_TRY(read_strings(*args));
        windows.installer_args = std::move(texts);
    }
    return windows;
}

}  // namespace

Result<Config> read_config(const nlohmann::json& section) {
    if (!section.is_object()) return invalid_json_type(section, "struct Config");
    Config config;

    // Kept as text for now, because whether a plain `http` endpoint is acceptable depends on a
    // flag that is read further down.
    std::vector<std::string> endpoint_texts;
    if (const auto endpoints = KESTRUNE_TRY(member(section, "endpoints", nullptr)); endpoints != nullptr) {
        auto texts = KESTRUNE_TRY(read_strings(*endpoints));
        endpoint_texts = std::move(texts);
    }

    const auto pubkey = section.find("pubkey");
    if (pubkey == section.end()) return fail("missing field `pubkey`");
    // A single text and a list both end up as a list, which is never empty once this step has
    // passed.
    if (pubkey->is_string()) {
        config.pubkeys = {pubkey->get<std::string>()};
    } else if (pubkey->is_array()) {
        auto keys = KESTRUNE_TRY(read_strings(*pubkey));
        if (keys.empty()) return fail("invalid length 0, expected at least one public key in `pubkey`");
        config.pubkeys = std::move(keys);
    } else {
        return invalid_json_type(*pubkey, "a string or a sequence of strings");
    }

    // Unlike the other keys, a null here counts as absent and leaves the optional empty, whereas
    // `{}` gives a WindowsConfig holding its defaults.
    if (const auto windows = section.find("windows"); windows != section.end() && !windows->is_null()) {
        auto read = KESTRUNE_TRY(read_windows(*windows));
        config.windows = std::move(read);
    }

    struct Flag {
        bool* target;
        const char* camel;
        const char* kebab;
    };
    // Each row ties a field of the local `config` to its two spellings; a new flag needs a row
    // here, or its setting is ignored.
    const Flag flags[] = {
        {&config.dangerous_insecure_transport_protocol, "dangerousInsecureTransportProtocol",
         "dangerous-insecure-transport-protocol"},
        {&config.dangerous_accept_invalid_certs, "dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"},
        {&config.dangerous_accept_invalid_hostnames, "dangerousAcceptInvalidHostnames",
         "dangerous-accept-invalid-hostnames"},
        {&config.require_signed_version, "requireSignedVersion", "require-signed-version"},
        {&config.allow_downgrades, "allowDowngrades", "allow-downgrades"},
        {&config.require_signed_manifest, "requireSignedManifest", "require-signed-manifest"},
    };
    for (const auto& flag : flags) {
        auto value = KESTRUNE_TRY(read_bool(section, flag.camel, flag.kebab));
        *flag.target = value;
    }

    // Has to follow the flag loop: run earlier, the test below would still see the default false
    // and refuse `http` even where the section permits it.
    for (const auto& text : endpoint_texts) {
        auto endpoint = KESTRUNE_TRY(url::parse(text));
        if (!config.dangerous_insecure_transport_protocol && endpoint.scheme != "https") {
            return fail("The configured updater endpoint must use a secure protocol like `https`.");
        }
        config.endpoints.push_back(std::move(endpoint));
    }
    return config;
}

// The reason is appended unchanged, so read_config's errors should not name the section
// themselves.
std::string config_failure_text(const Error& reason) {
    return "error deserializing 'plugins.updater' within your configuration: " + reason.text;
}

}  // namespace kestrune::updater
