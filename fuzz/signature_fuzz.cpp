// The minisign text readers take what a release endpoint (the signature) or a build
// (the key) supplies: any input must end in a value or a message, never a crash.
#include "lib/base64.h"
#include "updater/verify.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrune;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The signature file's text as minisign writes it.
    if (auto signature = updater::read_signature_text(text)) {
        if (signature->trusted_comment.size() > size) std::abort();
    } else if (signature.error().text.empty()) {
        std::abort();
    }

    // The same bytes as the Base64 the manifest and the settings carry, and raw, which
    // exercises the decoder's messages on the way in.
    const std::string encoded = base64::encode(std::span(data, size));
    for (std::string_view input : {std::string_view(encoded), text}) {
        auto key = updater::read_public_key(input);
        auto signature = updater::read_signature(input);
        if ((!key && key.error().text.empty()) || (!signature && signature.error().text.empty())) {
            std::abort();
        }
        // A full proof over the input itself: it must fail cleanly (nobody can sign here).
        const auto proof = updater::verify_signature(std::span(data, size),
                                                     {.pubkeys = {input}, .signature = input, .version = "1.0.0"});
        if (proof) std::abort();
    }
    return 0;
}
