/*
 * Turns a request path into an entry of the asset table together with its headers. The path is
 * trimmed and percent-decoded, a fixed list of keys is tried until one is found, and that entry is
 * decompressed and given a content type from its key and bytes. An HTML entry also gets the
 * policy, rebuilt with the table's global sources and the document's own added to the matching
 * directives. No state is kept between calls.
 */
#include "src/assets/serve.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kestrune::assets {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// UTF-8 decoding as browsers do it: each maximal invalid subsequence becomes one U+FFFD
// and the byte that broke a sequence is looked at again as a possible start.
std::string replace_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t start = 0;
    int needed = 0;
    int seen = 0;
    // Range allowed for the next continuation byte. Some lead bytes narrow it for the byte right
    // after them: E0 and F0 to shut out overlong forms, ED surrogates, F4 code points above
    // U+10FFFF.
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            start = i;
            if (b <= 0x7F) {
                out += static_cast<char>(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
            } else {
                out += kReplacement;
            }
            continue;
        }
        if (b < lower || b > upper) {
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out += kReplacement;
            // The loop's increment brings the same byte round again, now with no sequence open. A
            // lead byte came before it, so the index is at least 1 here. E2 82 41 gives one U+FFFD
            // and then "A".
            --i;
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        if (++seen == needed) {
            out.append(bytes.substr(start, i + 1 - start));
            needed = seen = 0;
        }
    }
    if (needed != 0) out += kReplacement;
    return out;
}

std::string content_type_of(std::string_view name, std::string_view bytes) {
    // The name settles SVG before the signatures are looked at, so an .svg file that begins like a
    // font stays an image.
    if (name.ends_with(".svg")) return "image/svg+xml";
    if (bytes.starts_with("wOF2")) return "font/woff2";
    if (bytes.starts_with("wOFF")) return "font/woff";
    // The web view runs a module script only when it arrives with a script media type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kByExtension{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
    }};
    for (const auto& [extension, type] : kByExtension) {
        if (name.ends_with(extension)) return std::string(type);
    }
    return "application/octet-stream";
}

std::string_view directive_name(std::string_view directive) {
    return directive.substr(0, directive.find(' '));
}

void append_sources(std::string& directive, SourceKind kind, std::span<const ScriptHashSource> global,
                    std::span<const ScriptHashSource> document) {
    for (auto list : {global, document}) {
        for (const ScriptHashSource& source : list) {
            if (source.kind == kind) (directive += ' ') += source.text;
        }
    }
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be present: in "%4" the index plus 2 equals the size, so the percent
        // sign is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    // Repair waits until all escapes are decoded, because one character can span several of them,
    // as %C3%A9 does.
    return replace_invalid_utf8(bytes);
}

std::string policy_with_sources(std::string_view policy, std::span<const ScriptHashSource> global,
                                std::span<const ScriptHashSource> document) {
    static constexpr std::array<std::pair<std::string_view, SourceKind>, 2> kKinds{{
        {"script-src", SourceKind::Script},
        {"style-src", SourceKind::Style},
    }};
    std::string out;
    std::size_t pos = 0;
    while (pos < policy.size()) {
        // Without a further semicolon the search gives npos; the minimum clamps that to the end,
        // and the next position then lies past the size and ends the loop.
        std::size_t end = std::min(policy.find(';', pos), policy.size());
        std::string_view raw = policy.substr(pos, end - pos);
        pos = end + 1;
        while (raw.starts_with(' ')) raw.remove_prefix(1);
        if (raw.empty()) continue;
        std::string directive(raw);
        for (const auto& [name, kind] : kKinds) {
            // Sources are added only to directives the policy already has; a missing one is not
            // created.
            if (directive_name(raw) == name) append_sources(directive, kind, global, document);
        }
        if (!out.empty()) out += "; ";
        out += directive;
    }
    return out;
}

Result<ServedAsset> serve(const AssetTable& table, std::string_view policy, std::string_view path) {
    std::string_view trimmed = path;
    // Just one slash is dropped, and before decoding, so an encoded %2F at the end stays. "/"
    // becomes empty and stands for the index.
    if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::string name = percent_decode(trimmed);
    if (name.empty()) {
        name = "index.html";
    } else if (name.front() == '/') {
        name.erase(0, 1);
    }

    const StoredAsset* asset = nullptr;
    // From exact to general: "/docs" tries "/docs", "/docs.html" and "/docs/index.html" before it
    // falls back to the root index.
    for (std::string key : {"/" + name, "/" + name + ".html", "/" + name + "/index.html", std::string("/index.html")}) {
        asset = table.find(key);
        if (asset != nullptr) break;
    }
    if (asset == nullptr) return fail("asset not found: " + std::string(path));

    auto bytes = KESTRUNE_TRY(decompress(*asset));

    ServedAsset served{std::string(asset->key), std::move(bytes), "", std::nullopt};
    // Reads the members of the answer because the local bytes have been moved from.
    served.content_type = content_type_of(served.name, served.bytes);
    if (served.name.ends_with(".html")) {
        served.content_security_policy =
            policy_with_sources(policy, table.global_sources(), table.document_sources(served.name));
    }
    return served;
}

}  // namespace kestrune::assets
