/*
 * Turns the raw strings of web view events into decisions and the results back into strings,
 * without touching a COM interface. A request passes the origin check, is cut down to its path and
 * is looked up in the asset table; any refusal becomes a 404. A page message passes three checks
 * in order, sender, size and JSON with a usable id, and only the id is taken from it. Answers and
 * channel batches are assembled as JSON text by concatenation around already serialised parts.
 */
#include "src/shell/win32/webview_rules.h"

#include <nlohmann/json.hpp>

#include "platform/win32/wide.h"
#include "src/assets/serve.h"
#include "src/shell/bridge.h"

namespace kestrune::shell::win32 {

namespace {

// The largest integer a page's script can count to exactly.
constexpr std::uint64_t kLargestCallId = (std::uint64_t{1} << 53) - 1;

WebResponse not_found(std::string text) {
    return WebResponse{404, "Not Found", "Content-Type: text/plain; charset=utf-8", std::move(text)};
}

// The path of an address of the local origin, without query and fragment: what the asset
// table's rules expect (they take it still percent-encoded, as WebKitGTK hands it over).
std::string_view path_of(std::string_view uri) {
    // The address must already have passed the origin check: substr throws when the origin is
    // longer than the address.
    std::string_view rest = uri.substr(kLocalOrigin.origin().size());
    // Without a query or fragment the search yields npos and everything is kept;
    // /index.html?from=start#top becomes /index.html, and a bare origin leaves nothing, which
    // means the root.
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? std::string_view("/") : rest;
}

}  // namespace

WebResponse respond_to_request(const assets::AssetTable& table, std::string_view policy, std::string_view uri) {
    if (kLocalOrigin.kind_of(uri) != permissions::OriginKind::Local) return not_found("not the interface's origin");
    auto served = assets::serve(table, policy, path_of(uri));
    if (!served) return not_found(served.error().text);
    WebResponse response{200, "OK", "Content-Type: " + served->content_type, std::move(served->bytes)};
    // Only some assets carry a policy. The line break leads here because the header lines are
    // joined, not terminated.
    if (served->content_security_policy)
        response.headers += "\r\nContent-Security-Policy: " + *served->content_security_policy;
    return response;
}

Result<AdmittedCall> admit_message(std::string_view source_uri, std::string_view message) {
    if (kLocalOrigin.kind_of(source_uri) != permissions::OriginKind::Local)
        return fail("a document of another origin may not call the host");
    // Checked before parsing, so an oversized message costs no more than this comparison.
    if (message.size() > kMaxMessageBytes) return fail("bridge message exceeds the size limit");
    // Only the id is wanted here; a SAX pass reads the top-level "id" without building the document.
    struct IdReader : nlohmann::json_sax<nlohmann::json> {
        std::size_t depth = 0;
        bool next_is_id = false;
        std::optional<std::uint64_t> id;
        // Every value goes through here and uses up the pending key, so an "id" key applies to the
        // value right after it and to no later one.
        bool take(bool is_id_value, std::optional<std::uint64_t> value = std::nullopt) {
            if (next_is_id && is_id_value && depth == 1) id = value;
            next_is_id = false;
            return true;
        }
        bool null() override { return take(false); }
        bool boolean(bool) override { return take(false); }
        bool number_integer(number_integer_t) override { return take(false); }
        // The parser reports non-negative integers here; -1 arrives as number_integer and 7.0 as
        // number_float, and neither counts as an id.
        bool number_unsigned(number_unsigned_t value) override { return take(true, value); }
        bool number_float(number_float_t, const string_t&) override { return take(false); }
        bool string(string_t&) override { return take(false); }
        bool binary(binary_t&) override { return take(false); }
        bool start_object(std::size_t) override {
            // Called before depth rises, so the object in {"id":{"x":3}} uses up the key and its
            // members cannot supply the id.
            take(false);
            ++depth;
            return true;
        }
        bool key(string_t& name) override {
            next_is_id = depth == 1 && name == "id";
            return true;
        }
        bool end_object() override {
            --depth;
            return true;
        }
        bool start_array(std::size_t) override {
            take(false);
            ++depth;
            return true;
        }
        bool end_array() override {
            --depth;
            return true;
        }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    } reader;
    // The final true makes the parse strict: text after the closing brace is an error.
    if (!nlohmann::json::sax_parse(message, &reader, nlohmann::json::input_format_t::json, true))
        return fail("bridge message is not valid JSON");
    if (!reader.id || *reader.id == 0 || *reader.id > kLargestCallId) return fail("bridge message has no call id");
    return AdmittedCall{*reader.id};
}

std::wstring local_origin_filter() { return platform::widen(kLocalOrigin.url("") + "*"); }

std::string answer_json(std::uint64_t id, const Result<CommandResult>& outcome) {
    std::string json = "{\"id\":" + std::to_string(id);
    if (outcome) {
        // With the replace handler, invalid UTF-8 becomes U+FFFD where dump would otherwise throw.
        json += ",\"result\":" + outcome->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        json += ",\"error\":" + nlohmann::json(outcome.error().text).dump(-1, ' ', false,
                                                                           nlohmann::json::error_handler_t::replace);
    }
    return json + "}";
}

std::string batch_json(const std::vector<ChannelDelivery>& batch) {
    return "{\"batch\":" + channel_batch_json(batch) + "}";
}

}  // namespace kestrune::shell::win32
