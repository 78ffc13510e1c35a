/*
 * Asks the configured endpoints for a release manifest and turns an acceptable one into an Update
 * record. check() validates its input, fills in the addresses and passes them to first_manifest,
 * which has ask_endpoint try each in turn; fetch_small does the HTTP work, and refuse_unproved
 * guards the manifest when signatures are required. Failures come in two strengths: an error
 * Result ends the check at once, while a Pending value is remembered and the next endpoint is
 * asked. Nothing is kept between calls.
 */
#include "updater/check.h"

#include "lib/http.h"
#include "lib/transfer_limits.h"
#include "updater/download.h"
#include "updater/manifest.h"
#include "updater/manifest_signature.h"
#include "platform/program.h"
#include "platform/system_certificates.h"
#include "platform/system_proxy.h"

#include <algorithm>
#include <chrono>
#include <variant>

namespace kestrune::updater {
namespace {

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: it would match everywhere and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// "+" is encoded too: in a query it would read as a space.
std::string encode_version(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: as a negative char, one from 0x80 up would pass for a control
    // character and give a negative index into kHex. "1.0.0+2" becomes "1.0.0%2B2", since '+' is
    // 0x2B.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f || c == '+') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A repeated name keeps its first place and spelling but takes the last value: X-Channel: beta,
// then x-channel: stable, leaves X-Channel: stable. Each pair is checked first, so an invalid
// value is refused even if a later pair would replace it.
Result<HeaderList> collapse_headers(const HeaderList& pairs) {
    HeaderList set;
    for (const auto& [name, value] : pairs) {
        KESTRUNE_TRY(http::check_header(name, value));
        const auto existing = std::find_if(set.begin(), set.end(), [&](const auto& pair) { return http::same_header_name(pair.first, name); });
        if (existing != set.end()) {
            existing->second = value;
        } else {
            set.emplace_back(name, value);
        }
    }
    return set;
}

bool known_arch(std::string_view arch) {
    return arch == "x86" || arch == "x86_64" || arch == "arm" || arch == "aarch64";
}

// What one request of the check got back; `body` only for a 2xx answer other than 204.
struct Answer {
    // Stays 0 until a response head has arrived.
    long status = 0;
    std::string body;
};

// A failure that the check keeps while a later endpoint may still answer: no answer came,
// or the manifest or its signature was refused.
struct Pending {
    Error error;
};

// The whole body of a manifest or its signature, within the manifest's limit. A failure
// after the answer began ends the check at once; one before it is Pending.
Result<std::variant<Answer, Pending>> fetch_small(const std::string& url, const http::HttpRequestOptions& request,
                                                  std::string_view what) {
    Answer answer;
    // Set as soon as a head arrives; it decides below whether a failure is Pending or ends the
    // check.
    bool answered = false;
    bool too_large = false;
    const std::uint64_t limit = transfer_limits().manifest_bytes;
    auto response = http::http_get(
        url, request,
        [&](const http::HttpResponseHead& head) {
            answered = true;
            answer.status = head.status;
            // Only a 2xx answer with content is worth reading.
            if (head.status < 200 || head.status > 299 || head.status == 204) return false;
            // A declared length over the limit stops the transfer before the body; with no
            // Content-Length, the check on each piece has to catch it.
            too_large = head.content_length && *head.content_length > limit;
            return !too_large;
        },
        [&](std::string_view piece) {
            // The body never grows past the limit, so this subtraction cannot wrap, as a sum of
            // the sizes could. With a limit of 100 and 90 bytes held, a piece of 10 fits and one
            // of 11 is refused.
            too_large = piece.size() > limit - answer.body.size();
            if (!too_large) answer.body.append(piece);
            return !too_large;
        });
    if (!response && !answered) return Pending{std::move(response.error())};
    // A body that breaks off leaves the function here as an error. A handler's `false` is not an
    // error: a 404 goes on to the return below with its status and an empty body.
    const auto head = KESTRUNE_TRY(std::move(response));
    if (too_large) {
        return fail("error reading response body from url (" + head.url + "): " + std::string(what) +
                    " is larger than the limit of " + describe_bytes(limit));
    }
    return answer;
}

// With signed manifests required: the signature beside the manifest's address must prove the
// exact bytes of `answer` and not have expired. Nothing when it holds, else the refusal.
Result<std::optional<Pending>> refuse_unproved(const url::Url& url, const Answer& answer,
                                               const http::HttpRequestOptions& request,
                                               const std::vector<std::string>& pubkeys) {
    const std::string signature_url = manifest_signature_url(url);
    // There are no bytes to prove, so no signature is fetched. As Pending, the refusal still
    // leaves the later endpoints their turn.
    if (answer.status == 204) {
        return Pending{Error{missing_manifest_signature(url.text(), "204 No Content, which no signature can vouch for")}};
    }
    // The signature follows the manifest's rules: unreachable is Pending, while breaking off
    // midway or being too large ends the check.
    auto fetched = KESTRUNE_TRY(fetch_small(signature_url, request, "the update manifest's signature"));
    if (auto* pending = std::get_if<Pending>(&fetched)) return std::move(*pending);
    const auto& signature = std::get<Answer>(fetched);
    // A missing signature is a refusal with a reason, unlike a missing manifest, which
    // ask_endpoint passes over as NotThere.
    if (signature.status < 200 || signature.status > 299 || signature.status == 204) {
        return Pending{Error{missing_manifest_signature(signature_url, status_text(signature.status))}};
    }
    // The proof covers the body as received, before any parsing, and expiry is judged against the
    // clock at this moment.
    if (auto proved = prove_fresh_manifest(answer.body, signature.body, pubkeys, std::chrono::system_clock::now());
        !proved) {
        return Pending{std::move(proved.error())};
    }
    return std::nullopt;
}

// What one endpoint said, short of a failure that ends the check.
struct Found {
    ReleaseManifest manifest;
    // Kept beside the parsed manifest because check() moves it into the Update record.
    nlohmann::json raw_json;
};
struct NoUpdate {};   // 204 No Content: nothing is offered
struct NotThere {};   // an answer outside 2xx: the next endpoint is asked
using EndpointAnswer = std::variant<Found, NoUpdate, NotThere, Pending>;

Result<EndpointAnswer> ask_endpoint(const url::Url& url, const http::HttpRequestOptions& request, const Config& config) {
    auto fetched = KESTRUNE_TRY(fetch_small(url.text(), request, "the update manifest"));
    if (auto* pending = std::get_if<Pending>(&fetched)) return std::move(*pending);
    const auto& answer = std::get<Answer>(fetched);
    // Comes before the signature step, so a 404 costs no second request and leaves an earlier
    // failure in place.
    if (answer.status < 200 || answer.status > 299) return NotThere{};
    if (config.require_signed_manifest) {
        // Nothing is read from a manifest, not even "no update", before its signature holds.
        auto refused = KESTRUNE_TRY(refuse_unproved(url, answer, request, config.pubkeys));
        if (refused) return std::move(*refused);
    }
    // Reached only when signed manifests are not required, since refuse_unproved turns every 204
    // into a Pending.
    if (answer.status == 204) return NoUpdate{};
    // Text that is not JSON ends the check, while JSON that makes no valid manifest is only
    // Pending: "<html>" stops the search, {"version": "1.2"} does not.
    auto raw_json = KESTRUNE_TRY(parse_json_body(answer.body));
    auto manifest = read_manifest(raw_json);
    if (!manifest) return Pending{std::move(manifest.error())};
    return Found{std::move(*manifest), std::move(raw_json)};
}

// Asks the endpoints in turn until one gives a manifest (nothing: one said there is no update).
// A failure is kept while a later endpoint may still answer; one that answers outside 2xx
// leaves it as it was.
Result<std::optional<Found>> first_manifest(const std::vector<std::string>& addresses,
                                            const http::HttpRequestOptions& request, const Config& config) {
    // Holds the latest failure: an unreachable endpoint followed by an invalid manifest reports
    // the manifest's error.
    std::optional<Error> pending;
    for (const auto& address : addresses) {
        // Filling in placeholders can spoil an address, so it is parsed again here. A bad one ends
        // the check, even with endpoints left.
        const auto url = KESTRUNE_TRY(url::parse(address));
        // A bad setting, such as an unsupported proxy scheme, would fail at every endpoint, so it
        // ends the check and does not become Pending.
        KESTRUNE_TRY(http::check_options(request));
        auto answer = KESTRUNE_TRY(ask_endpoint(url, request, config));
        if (auto* found = std::get_if<Found>(&answer)) return std::move(*found);
        if (std::holds_alternative<NoUpdate>(answer)) return std::nullopt;
        if (auto* failed = std::get_if<Pending>(&answer)) pending = std::move(failed->error);
    }
    // The general message below is left for the case where every endpoint answered outside 2xx.
    if (pending) return std::unexpected(std::move(*pending));
    return fail("Could not fetch a valid release JSON from the remote");
}

}  // namespace

std::string fill_endpoint(const url::Url& endpoint, const semver::Version& current_version,
                          std::string_view target, std::string_view arch,
                          std::optional<std::string_view> installer) {
    std::string text = endpoint.text();
    // Only the version is encoded; the other values go in as given, and first_manifest parses the
    // result.
    const std::string version = encode_version(current_version.text());
    const std::string_view bundle_type = installer.value_or("unknown");
    // URL normalisation encodes braces in a path but leaves them in a query, so one endpoint can
    // hold both forms and each is replaced.
    replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(text, "%7B%7Btarget%7D%7D", target);
    replace_all(text, "%7B%7Barch%7D%7D", arch);
    replace_all(text, "%7B%7Bbundle_type%7D%7D", bundle_type);
    replace_all(text, "{{current_version}}", version);
    replace_all(text, "{{target}}", target);
    replace_all(text, "{{arch}}", arch);
    replace_all(text, "{{bundle_type}}", bundle_type);
    return text;
}

http::HttpRequestOptions updater_request(const HeaderList& headers, std::string_view accept) {
    http::HttpRequestOptions request;
    request.headers = headers;
    // Header names match without regard to case, so a caller's "accept" keeps the default from
    // being added as a second Accept.
    const bool has_accept = std::ranges::any_of(
        headers, [](const auto& pair) { return http::same_header_name(pair.first, "Accept"); });
    if (!has_accept) request.headers.emplace_back("Accept", std::string(accept));
    request.user_agent = std::string(kCheckUserAgent);
    request.system_proxy = &platform::system_proxy;
    request.system_certificates = &platform::system_store_certificates;
    return request;
}

Result<std::optional<Update>> check(const UpdaterState& state, const CheckOptions& options,
                                    const CheckContext& context) {
    const Config& config = state.config;
    const HeaderList headers = KESTRUNE_TRY(collapse_headers(options.headers));
    // Parsed for its error alone; the request gets the text as given.
    if (options.proxy) KESTRUNE_TRY(url::parse(*options.proxy));
    // The call's target wins over the state's. With neither, the placeholder takes the OS name,
    // but pick_platform still learns that no target was set.
    const std::optional<std::string> target = options.target ? options.target : state.target;
    if (config.endpoints.empty()) return fail("Updater does not have any endpoints set.");
    if (!known_arch(context.arch)) {
        return fail("Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.");
    }
    // Found out before any request, so a failure here costs no network traffic.
    const auto program = KESTRUNE_TRY(platform::program_path());
    if (!program.has_parent_path()) return fail("Failed to determine updater package extract path.");

    http::HttpRequestOptions request = updater_request(headers, "application/json");
    request.timeout = options.timeout;
    request.proxy = options.proxy;
    request.accept_invalid_certs = config.dangerous_accept_invalid_certs;
    request.accept_invalid_hostnames = config.dangerous_accept_invalid_hostnames;

    // The view borrows from `context`, which outlives the call.
    const std::optional<std::string_view> installer =
        context.installer ? std::optional<std::string_view>(*context.installer) : std::nullopt;
    std::vector<std::string> addresses;
    for (const auto& endpoint : config.endpoints) {
        addresses.push_back(
            fill_endpoint(endpoint, context.current_version, target.value_or(context.os), context.arch, installer));
    }
    auto found = KESTRUNE_TRY(first_manifest(addresses, request, config));
    if (!found) return std::nullopt;

    const ReleaseManifest& manifest = found->manifest;
    // With downgrades allowed any different version is offered, otherwise only a higher one: a
    // program at 1.2.0 gets 1.1.0 in the first case alone, and 1.2.0 in neither.
    const bool offered = config.allow_downgrades ? manifest.version != context.current_version
                                                 : semver::compare(manifest.version, context.current_version) > 0;
    // Decided before pick_platform, so a release that is not offered need not list this platform.
    if (!offered) return std::nullopt;
    const auto picked = KESTRUNE_TRY(pick_platform(manifest, target, context.os, context.arch, installer));

    Update update;
    update.current_version = context.current_version.text();
    update.version = manifest.version.text();
    update.date = manifest.pub_date;
    update.body = manifest.notes;
    update.download_url = picked.url.text();
    update.signature = picked.signature;
    // `manifest` refers to another member of `found`, so this move leaves it intact.
    update.raw_json = std::move(found->raw_json);
    update.headers = headers;
    // The proxy goes along to the download, but options.timeout does not: it bounds the check's
    // own requests.
    update.proxy = options.proxy;
    update.target = target;
    update.accept_invalid_certs = config.dangerous_accept_invalid_certs;
    update.accept_invalid_hostnames = config.dangerous_accept_invalid_hostnames;
    update.pubkeys = config.pubkeys;
    update.require_signed_version = config.require_signed_version;
    update.extract_path = program.parent_path();
    update.product_name = context.product_name;
    // Without a windows section the record keeps its default install mode and arguments.
    if (config.windows) {
        update.install_mode = config.windows->install_mode;
        update.installer_args = config.windows->installer_args;
    }
    update.launcher_args = context.launcher_args;
    update.on_before_exit = context.on_before_exit;
    return update;
}

}  // namespace kestrune::updater
