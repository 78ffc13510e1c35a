/*
 * Proves that a manifest's bytes were signed by one of the given keys and that the signature has
 * not expired. prove_manifest checks the signature, then takes the expiry from the trusted comment
 * the proof hands back; prove_fresh_manifest adds the comparison with the caller's clock. Each
 * failure carries a full message for the caller to show.
 */
#include "updater/manifest_signature.h"

#include "lib/base64.h"
#include "lib/rfc3339.h"
#include "updater/verify.h"

#include <span>

namespace kestrune::updater {
namespace {

constexpr std::string_view kExpiresField = "expires:";
constexpr std::string_view kInvalid = "The update manifest's signature is invalid: ";

// Subtracting the offset turns local time into UTC. With 00:30 and an offset of 120 the minutes
// come to -90, giving 22:30 on the previous day.
std::chrono::sys_seconds to_time(const rfc3339::DateTime& when) {
    using namespace std::chrono;
    const sys_days day = year(when.year) / month(static_cast<unsigned>(when.month)) / when.day;
    return day + hours(when.hour) + minutes(when.minute - when.offset_minutes) + seconds(when.second);
}

}  // namespace

std::string manifest_signature_url(url::Url manifest) {
    // `path` is a list of segments, so the suffix lands on the last one and the query is
    // untouched. The URL was passed by value, so the caller's copy keeps its address.
    if (!manifest.path.empty()) manifest.path.back() += ".minisig";
    return manifest.text();
}

std::optional<std::string_view> signed_expiry(std::string_view trusted_comment) {
    return trusted_comment_field(trusted_comment, kExpiresField);
}

Result<ManifestExpiry> prove_manifest(std::string_view body, std::string_view signature_text,
                                      const std::vector<std::string>& pubkeys) {
    // The served text is encoded to match the base64 form in which manifest entries carry their
    // signatures.
    const std::string signature = base64::encode(signature_text);
    StreamingProof proof(ProofInput{.pubkeys = {pubkeys.begin(), pubkeys.end()}, .signature = signature});
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    proof.add(bytes);
    auto comment = proof.finish_unbound(bytes);
    if (!comment) return fail(std::string(kInvalid) + comment.error().text);
    // The expiry is read only after the proof succeeded, so an unproved comment never supplies it.
    const auto expiry = signed_expiry(*comment);
    if (!expiry) return fail(std::string(kInvalid) + "its trusted comment names no expiry (`expires:` and an RFC 3339 time)");
    const auto parsed = rfc3339::parse(*expiry);
    if (!parsed) {
        return fail(std::string(kInvalid) + "its expiry `" + std::string(*expiry) +
                    "` is not an RFC 3339 time: " + parsed.error().text);
    }
    return ManifestExpiry{.text = std::string(*expiry), .time = to_time(*parsed)};
}

Result<ManifestExpiry> prove_fresh_manifest(std::string_view body, std::string_view signature_text,
                                            const std::vector<std::string>& pubkeys,
                                            std::chrono::system_clock::time_point now) {
    // An expiry equal to the current second already counts as expired. Fractions are dropped from
    // `now`, so 23:59:59.9 still passes against an expiry of 00:00:00.
    auto expiry = KESTRUNE_TRY(prove_manifest(body, signature_text, pubkeys));
    // In seconds: a far expiry in the clock's own nanoseconds would overflow.
    if (std::chrono::floor<std::chrono::seconds>(now) >= expiry.time) {
        return fail("The update manifest's signature expired at " + expiry.text +
                    "; the server may be serving an old manifest, so no update is offered until it is signed again");
    }
    return expiry;
}

std::string missing_manifest_signature(std::string_view signature_url, std::string_view answer) {
    return "The update manifest is not signed: " + std::string(signature_url) + " answered " + std::string(answer) + ".";
}

}  // namespace kestrune::updater
