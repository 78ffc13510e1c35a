#include "tools/asset_table/generator.h"

#include "lib/perfect_hash.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include <brotli/encode.h>
#include <sodium.h>

namespace kestrune::asset_table {
namespace {

constexpr int kQuality = 11;
constexpr int kWindowBits = 22;

bool starts_with_ignoring_case(std::string_view text, std::size_t pos, std::string_view prefix) {
    if (text.size() - std::min(pos, text.size()) < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[pos + i])) != prefix[i]) return false;
    }
    return true;
}

std::size_t find_ignoring_case(std::string_view text, std::size_t pos, std::string_view needle) {
    for (; pos < text.size(); ++pos) {
        if (starts_with_ignoring_case(text, pos, needle)) return pos;
    }
    return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Attributes of a start tag from `pos` (just after the tag name); leaves `pos` after '>'.
std::map<std::string, std::string> read_attributes(std::string_view html, std::size_t& pos) {
    std::map<std::string, std::string> attributes;
    while (pos < html.size()) {
        while (pos < html.size() && (is_space(html[pos]) || html[pos] == '/')) ++pos;
        if (pos >= html.size()) break;
        if (html[pos] == '>') {
            ++pos;
            break;
        }
        std::string name;
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' && html[pos] != '/') {
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[pos++])));
        }
        while (pos < html.size() && is_space(html[pos])) ++pos;
        std::string value;
        if (pos < html.size() && html[pos] == '=') {
            ++pos;
            while (pos < html.size() && is_space(html[pos])) ++pos;
            if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
                const char quote = html[pos++];
                const std::size_t end = std::min(html.find(quote, pos), html.size());
                value = html.substr(pos, end - pos);
                pos = end + 1;
            } else {
                while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') value += html[pos++];
            }
        }
        if (!name.empty()) attributes.emplace(std::move(name), std::move(value));
    }
    return attributes;
}

// Characters other than plain printable ASCII go out as three-digit octal escapes,
// which (unlike \x) can never swallow the character after them.
void append_literal(std::string& out, std::string_view bytes) {
    out += '"';
    std::size_t line = 0;
    for (unsigned char c : bytes) {
        if (line >= 96) {
            out += "\"\n        \"";
            line = 0;
        }
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            ++line;
        } else {
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
            line += 4;
        }
    }
    out += '"';
}

std::string view_of(std::string_view bytes) {
    std::string out = "std::string_view{";
    append_literal(out, bytes);
    out += ", " + std::to_string(bytes.size()) + "}";
    return out;
}

// The key a script's src names, relative to the document's own key; nothing for
// addresses on other origins.
std::optional<std::string> resolve_src(std::string_view document_key, std::string_view src) {
    src = src.substr(0, std::min(src.find_first_of("?#"), src.size()));
    if (src.empty() || src.starts_with("//") || src.find("://") != std::string_view::npos) return std::nullopt;
    std::string path = src.starts_with('/') ? std::string(src)
                                            : std::string(document_key.substr(0, document_key.rfind('/') + 1)) +
                                                  std::string(src);
    // Dot segments as a browser resolves them; ".." never climbs above the root.
    std::vector<std::string> segments;
    std::size_t pos = 1;
    while (pos <= path.size()) {
        const std::size_t end = std::min(path.find('/', pos), path.size());
        const std::string segment = path.substr(pos, end - pos);
        const bool last = end == path.size();
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (segment == ".") {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        pos = end + 1;
    }
    std::string key;
    for (const std::string& segment : segments) key += "/" + segment;
    return key.empty() ? "/" : key;
}

}  // namespace

Result<std::vector<DistFile>> read_dist(const std::filesystem::path& dist) {
    std::error_code error;
    if (!std::filesystem::is_directory(dist, error)) return fail("not a folder: " + dist.string());
    std::vector<DistFile> files;
    for (auto it = std::filesystem::recursive_directory_iterator(dist, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.good() && !in.eof()) return fail("cannot read " + it->path().string());
        files.push_back({"/" + it->path().lexically_relative(dist).generic_string(), std::move(bytes)});
    }
    if (error) return fail("cannot list " + dist.string() + ": " + error.message());
    std::sort(files.begin(), files.end(), [](const DistFile& a, const DistFile& b) { return a.key < b.key; });
    return files;
}

Result<std::string> compress(std::string_view bytes) {
    // The streaming encoder, because the one-shot call writes an empty input as a bare
    // 16-bit-window stream; every stored stream is to declare the same window.
    std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> encoder(
        BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
    if (!encoder) return fail("brotli encoder could not be created");
    BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, kQuality);
    BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, kWindowBits);
    std::string out;
    std::size_t available_in = bytes.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::uint8_t buffer[64 * 1024];
    do {
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        if (!BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &available_in, &next_in,
                                         &available_out, &next_out, nullptr)) {
            return fail("brotli compression failed");
        }
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    } while (!BrotliEncoderIsFinished(encoder.get()));
    return out;
}

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

std::vector<ScriptElement> script_elements(std::string_view html) {
    std::vector<ScriptElement> scripts;
    std::size_t pos = 0;
    while ((pos = html.find('<', pos)) != std::string_view::npos) {
        if (html.substr(pos).starts_with("<!--")) {
            const std::size_t end = html.find("-->", pos + 4);
            pos = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const std::size_t after_name = pos + 7;
        if (!starts_with_ignoring_case(html, pos, "<script") ||
            (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' &&
             html[after_name] != '/')) {
            ++pos;
            continue;
        }
        pos = after_name;
        ScriptElement script;
        script.attributes = read_attributes(html, pos);
        const std::size_t end = std::min(find_ignoring_case(html, pos, "</script"), html.size());
        script.text = html.substr(std::min(pos, html.size()), end - std::min(pos, html.size()));
        scripts.push_back(std::move(script));
        pos = end;
    }
    return scripts;
}

Result<std::string> generate(const std::vector<DistFile>& files) {
    if (sodium_init() < 0) return fail("libsodium could not be initialised");

    std::vector<std::string_view> keys;
    for (const DistFile& file : files) keys.push_back(file.key);
    if (std::set<std::string_view>(keys.begin(), keys.end()).size() != keys.size()) return fail("duplicate keys");
    // Every path that names no file is answered with the index document.
    if (std::find(keys.begin(), keys.end(), "/index.html") == keys.end()) return fail("the folder has no index.html");
    auto layout = perfect_hash::build(keys);
    if (!layout) return fail("no perfect hash found for the asset keys");

    // Script sources: the external scripts the documents load (global list), and each
    // document's inline scripts (its own list).
    std::vector<std::string> global;
    std::vector<std::pair<std::string, std::vector<std::string>>> documents;
    for (const DistFile& file : files) {
        if (!file.key.ends_with(".html")) continue;
        auto& own = documents.emplace_back(file.key, std::vector<std::string>{}).second;
        for (const ScriptElement& script : script_elements(file.bytes)) {
            auto src = script.attributes.find("src");
            if (src == script.attributes.end()) {
                own.push_back(sha256_source(script.text));
                continue;
            }
            auto key = resolve_src(file.key, src->second);
            if (!key) continue;
            auto target = std::find_if(files.begin(), files.end(), [&](const DistFile& f) { return f.key == *key; });
            if (target == files.end()) return fail(file.key + " loads a script that is not in the folder: " + src->second);
            std::string source = sha256_source(target->bytes);
            if (std::find(global.begin(), global.end(), source) == global.end()) global.push_back(std::move(source));
        }
    }

    std::string out =
        "// Generated by kestrune-asset-table from the interface's build output; do not edit.\n"
        "#include \"src/assets/asset_table.h\"\n\n"
        "namespace kestrune::assets {\nnamespace {\n\n";

    std::vector<const DistFile*> by_slot(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) by_slot[layout->slot_of_key[i]] = &files[i];
    out += "constexpr StoredAsset kSlots[] = {\n";
    for (const DistFile* file : by_slot) {
        auto stream = KESTRUNE_TRY(compress(file->bytes));
        out += "    {" + view_of(file->key) + ",\n        " + view_of(stream) + ",\n        " +
               std::to_string(file->bytes.size()) + "},\n";
    }
    out += "};\n\nconstexpr std::uint32_t kDisplacements[] = {";
    for (std::uint32_t d : layout->displacements) out += std::to_string(d) + ", ";
    out += "};\n\n";

    auto source_list = [&](const std::string& name, const std::vector<std::string>& sources) {
        if (sources.empty()) return;
        out += "constexpr ScriptHashSource " + name + "[] = {\n";
        for (const std::string& source : sources) out += "    {SourceKind::Script, " + view_of(source) + "},\n";
        out += "};\n\n";
    };
    auto span_of = [](const std::string& name, bool empty) {
        return empty ? std::string("std::span<const ScriptHashSource>{}") : "std::span<const ScriptHashSource>{" + name + "}";
    };
    source_list("kGlobalSources", global);
    for (std::size_t i = 0; i < documents.size(); ++i) source_list("kDocumentSources" + std::to_string(i), documents[i].second);

    std::string documents_span = "std::span<const DocumentSources>{}";
    if (!documents.empty()) {
        out += "constexpr DocumentSources kDocuments[] = {\n";
        for (std::size_t i = 0; i < documents.size(); ++i) {
            out += "    {" + view_of(documents[i].first) + ", " +
                   span_of("kDocumentSources" + std::to_string(i), documents[i].second.empty()) + "},\n";
        }
        out += "};\n\n";
        documents_span = "std::span<const DocumentSources>{kDocuments}";
    }

    out += "constexpr AssetTable kTable{" + std::to_string(layout->seed) + "U, kDisplacements, kSlots,\n    " +
           span_of("kGlobalSources", global.empty()) + ", " + documents_span + "};\n\n";
    out += "}  // namespace\n\nconst AssetTable& embedded_asset_table() { return kTable; }\n\n"
           "}  // namespace kestrune::assets\n";
    return out;
}

}  // namespace kestrune::asset_table
