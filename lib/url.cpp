/*
 * Parses an absolute URL into a Url and writes it back in normalised form. parse is a state
 * machine over a cleaned copy of the input: one loop feeds it a character at a time, the State
 * picks the rule, and buffer gathers the piece being read. Hosts go to parse_host, which chooses
 * between the IPv6, IPv4, domain and opaque forms; credentials, path, query and fragment are
 * percent-encoded as they are stored. Stepping pointer back makes the next state read the same
 * character again. Url::text joins the stored pieces without encoding them a second time.
 */
#include "lib/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace kestrune::url {
namespace {

// parse and parse_ipv6 cast bytes to unsigned char first, so real input lies in 0 to 255 and
// cannot be mistaken for -1. The is_alpha, is_digit and is_hex helpers take an int and answer
// false for it, which lets the end of input reach its own branch.
constexpr int kEof = -1;

std::unexpected<Error> fail_empty_host() { return fail("empty host"); }
std::unexpected<Error> fail_port() { return fail("invalid port number"); }
std::unexpected<Error> fail_ipv4() { return fail("invalid IPv4 address"); }
std::unexpected<Error> fail_ipv6() { return fail("invalid IPv6 address"); }
std::unexpected<Error> fail_domain_char() { return fail("invalid domain character"); }
std::unexpected<Error> fail_idna() { return fail("invalid international domain name"); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) {
    return scheme == "file" || default_port(scheme).has_value();
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    // Controls, DEL and non-ASCII bytes are encoded in every set, so the cases below need to list
    // printable ASCII alone.
    if (c < 0x20 || c > 0x7e) return true;
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery: return in_set(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path:
            return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

// '%' is in none of the sets, so an escape already in the input passes through as written: "%20"
// does not turn into "%2520". A non-ASCII character is encoded byte by byte, "é" as "%C3%A9".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    if (!in_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be present and hexadecimal; otherwise the '%' is copied as it is, so
        // "%zz" and a final "%4" survive. Decoding is a single pass: "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool forbidden_host_char(unsigned char c) {
    switch (c) {
        case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
    }
    return false;
}

bool forbidden_domain_char(unsigned char c) {
    return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// --- IPv6 -----------------------------------------------------------------

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail_ipv6();
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return fail_ipv6();
        if (at(p) == ':') {
            if (compress) return fail_ipv6();
            ++p;
            // A colon here is the second of a pair, as the first was consumed after the previous
            // piece. The "::" takes one slot and compress remembers the slot after it. In "1::8"
            // the 1 lands in slot 0, "::" moves piece and compress to 2, and the 8 waits in slot 2
            // until it is shifted below.
            compress = ++piece;
            continue;
        }
        int value = 0, length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return fail_ipv6();
            // The digits just read as hexadecimal are really a decimal octet, so go back and read
            // them again. piece may be at most 6, because four octets need two free slots.
            p -= length;
            if (piece > 6) return fail_ipv6();
            int numbers_seen = 0;
            while (at(p) != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return fail_ipv6();
                }
                if (!is_digit(at(p))) return fail_ipv6();
                while (is_digit(at(p))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return fail_ipv6();
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return fail_ipv6();
                    ++p;
                }
                // Two octets share one 16-bit piece: 192 then 168 gives 192 * 256 + 168, which is
                // 0xc0a8. piece moves on after the second and the fourth octet.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail_ipv6();
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single trailing colon is an error, as in "1:2:". A trailing "::" gets past this
            // test, because its second colon is still unread and is handled at the top of the
            // loop.
            if (at(p) == kEof) return fail_ipv6();
        } else if (at(p) != kEof) {
            return fail_ipv6();
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, last one first, and leaves zeros in the
        // gap. For "1::8" piece is 3 and *compress is 2, so one swap exchanges slots 7 and 2.
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail_ipv6();
    }
    return address;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces becomes "::".
    int best_start = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        // Strictly greater keeps the earlier of two equal runs, and starting from 1 leaves a lone
        // zero uncompressed. In 1:0:0:2:0:0:0:3 the run of three at slot 4 replaces the run of
        // two, giving "1:0:0:2::3".
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            // The piece before the run has already written its own ':', so one more completes the
            // "::". A run at slot 0 has no piece before it and needs both.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%x", address[i]);
        out += buffer;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// --- IPv4 -----------------------------------------------------------------

// One dotted part in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix).
// Values too large to matter saturate so that the range check refuses them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (radix == 16 && is_hex(c)) digit = hex_value(c);
        else if (is_digit(c) && c - '0' < radix) digit = c - '0';
        if (digit < 0) return std::nullopt;
        // The value stops growing once it is above 2^40. That is past the largest limit in
        // parse_ipv4 (2^32), and one last step from 2^40 is still far from overflowing 64 bits.
        value = value > (1ull << 40) ? value : value * radix + digit;
    }
    return value;
}

// The result has at least one part, even for empty text, so callers may use back() unchecked. A
// trailing dot gives an empty last part. The parts are views into text and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail_ipv4();
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return fail_ipv4();
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail_ipv4();
    }
    // The last number fills all the octets that the earlier ones leave. "127.1" has two numbers,
    // so the last must be below 2^24, and 127 << 24 plus 1 gives 127.0.0.1.
    const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail_ipv4();
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", static_cast<unsigned>(address >> 24 & 255),
                  static_cast<unsigned>(address >> 16 & 255), static_cast<unsigned>(address >> 8 & 255),
                  static_cast<unsigned>(address & 255));
    return std::string(buffer);
}

// --- Hosts ----------------------------------------------------------------

// UTS #46 ToASCII, non-transitional, as the URL Standard asks. Plain ASCII
// names only need lower-casing; anything else goes through libidn2.
Result<std::string> domain_to_ascii(const std::string& domain) {
    const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string lowered(domain);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
    bool punycode_label = false;
    // A label starting with "xn--" is plain ASCII but already encoded, so it must go through
    // libidn2 instead of taking the lower-casing shortcut.
    for (auto label : split_dots(lowered)) punycode_label = punycode_label || label.starts_with("xn--");
    if (ascii && !punycode_label) return lowered;
    // The library reads a C string, so an embedded NUL would cut the name short and convert only
    // its beginning. percent_decode can produce one from "%00".
    if (domain.find('\0') != std::string::npos) return fail_idna();
    char* out = nullptr;
    const int status = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL);
    // Takes ownership before the status is examined, so the buffer is released on the failing
    // return too.
    std::unique_ptr<char, decltype(&idn2_free)> owned(out, idn2_free);
    if (status != IDN2_OK || out == nullptr) return fail_idna();
    std::string result(out);
    std::transform(result.begin(), result.end(), result.begin(), lower);
    return result;
}

Result<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return fail_ipv6();
        auto address = KESTRUNE_TRY(parse_ipv6(input.substr(1, input.size() - 2)));
        return serialise_ipv6(address);
    }
    // Hosts of other schemes are opaque: they are not decoded, lower-cased or read as IPv4, and an
    // empty one is accepted. A forbidden character is refused, while controls that are not
    // forbidden and non-ASCII bytes are encoded.
    if (!special) {
        std::string out;
        for (unsigned char c : input) {
            if (forbidden_host_char(c)) return fail_domain_char();
            append_encoded(out, c, EncodeSet::C0Control);
        }
        return out;
    }
    // Decoding comes before the character check, so an escaped delimiter is still caught: "a%2Fb"
    // becomes "a/b" and is refused. The IPv4 test comes last because it has to see the mapped
    // name. A name that ends in a number must then parse as an address, with no way back to a
    // domain.
    auto ascii = KESTRUNE_TRY(domain_to_ascii(percent_decode(input)));
    if (ascii.empty()) return fail_empty_host();
    for (unsigned char c : ascii) {
        if (forbidden_domain_char(c)) return fail_domain_char();
    }
    if (ends_in_number(ascii)) return parse_ipv4(ascii);
    return ascii;
}

// --- Paths ----------------------------------------------------------------

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool single_dot(std::string_view segment) {
    // Path segments keep their escapes, so an encoded dot has to be recognised here, in upper or
    // lower case.
    return segment == "." || ascii_iequals(segment, "%2e");
}

bool double_dot(std::string_view segment) {
    return segment == ".." || ascii_iequals(segment, ".%2e") || ascii_iequals(segment, "%2e.") ||
           ascii_iequals(segment, "%2e%2e");
}

bool windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool normalised_drive_letter(std::string_view text) {
    return windows_drive_letter(text) && text[1] == ':';
}

enum class State {
    SchemeStart, Scheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority,
    Authority, Host, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
};

}  // namespace

bool Url::special() const {
    return is_special(scheme);
}

std::string Url::path_text() const {
    if (opaque_path) return path.empty() ? std::string() : path.front();
    std::string out;
    for (const auto& segment : path) out += "/" + segment;
    return out;
}

std::string Url::text() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
        out += "/.";
    }
    out += path_text();
    // Present but empty differs from absent: "?" with nothing after it is kept and written back.
    // The same holds for the fragment.
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

Result<Url> parse(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines go anywhere.
    std::size_t first = 0, last = raw.size();
    while (first < last && static_cast<unsigned char>(raw[first]) <= 0x20) ++first;
    while (last > first && static_cast<unsigned char>(raw[last - 1]) <= 0x20) --last;
    std::string input;
    for (char c : raw.substr(first, last - first)) {
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    }

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(input.size());

    // The loop runs one step past the last character, so that each state can finish its piece when
    // it sees kEof. A state that steps back at kEof gets it once more in the next state. The index
    // is signed because states subtract from it.
    for (std::ptrdiff_t pointer = 0; pointer <= size; ++pointer) {
        const int c = pointer < size ? static_cast<unsigned char>(input[pointer]) : kEof;
        auto remaining_starts = [&](char expected) { return pointer + 1 < size && input[pointer + 1] == expected; };
        switch (state) {
            case State::SchemeStart:
                if (!is_alpha(c)) return fail("relative URL without a base");
                buffer += lower(static_cast<char>(c));
                state = State::Scheme;
                break;
            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += lower(static_cast<char>(c));
                } else if (c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (url.special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts('/')) {
                        state = State::PathOrAuthority;
                        ++pointer;
                    } else {
                        url.opaque_path = true;
                        url.path.emplace_back();
                        state = State::OpaquePath;
                    }
                } else {
                    return fail("relative URL without a base");
                }
                break;
            case State::SpecialAuthoritySlashes:
                if (c == '/' && remaining_starts('/')) {
                    ++pointer;
                } else {
                    --pointer;
                }
                state = State::SpecialAuthorityIgnoreSlashes;
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --pointer;
                }
                break;
            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;
            case State::Authority:
                if (c == '@') {
                    // Only the last '@' ends the credentials, so an earlier one belongs to them
                    // and is put back encoded. In "a@b@host" the first '@' stores "a" as the
                    // username, and the second adds "%40b" to make "a%40b".
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (unsigned char b : buffer) {
                        // The first ':' separates username from password; later ones are part of
                        // the password, so "u:p:q" stores "p%3Aq".
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username, b, EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return fail_empty_host();
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail_empty_host();
                    auto host = KESTRUNE_TRY(parse_host(buffer, url.special()));
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    --pointer;
                    if (url.special() && buffer.empty()) return fail_empty_host();
                    auto host = KESTRUNE_TRY(parse_host(buffer, url.special()));
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (!buffer.empty()) {
                        // Saturates: any number past 65535 is refused the same way.
                        unsigned long port = 0;
                        for (char d : buffer) port = std::min(port * 10 + static_cast<unsigned long>(d - '0'), 100000ul);
                        if (port > 65535) return fail_port();
                        if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --pointer;
                } else {
                    return fail_port();
                }
                break;
            case State::File:
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;
            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (windows_drive_letter(buffer)) {
                        // "file://C:/x": the drive letter starts the path, not the host.
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::PathStart;
                    } else {
                        auto host = KESTRUNE_TRY(parse_host(buffer, true));
                        url.host = host == "localhost" ? "" : std::move(host);
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::PathStart:
                if (url.special()) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    url.query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --pointer;
                }
                break;
            case State::Path:
                if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (url.special() && c == '\\');
                    if (double_dot(buffer)) {
                        const bool keep_drive = url.scheme == "file" && url.path.size() == 1 &&
                                                normalised_drive_letter(url.path.front());
                        if (!url.path.empty() && !keep_drive) url.path.pop_back();
                        // A dot segment at the end of the path leaves an empty segment behind,
                        // which keeps the trailing slash: "/a/b/.." becomes "/a/". When a slash
                        // follows, the next segment takes that place, so "/a/b/../c" becomes
                        // "/a/c".
                        if (!slash) url.path.emplace_back();
                    } else if (single_dot(buffer)) {
                        if (!slash) url.path.emplace_back();
                    } else {
                        if (url.scheme == "file" && url.path.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query.emplace();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::Fragment;
                    }
                } else {
                    append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
                }
                break;
            case State::OpaquePath:
                if (c == '?') {
                    url.query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (c != kEof) {
                    // front() is valid because the Scheme state added the one path element before
                    // it entered this state. Slashes and dots are ordinary characters here.
                    append_encoded(url.path.front(), static_cast<unsigned char>(c), EncodeSet::C0Control);
                }
                break;
            case State::Query:
                if (c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (c != kEof) {
                    append_encoded(*url.query, static_cast<unsigned char>(c),
                                   url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                }
                break;
            case State::Fragment:
                if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
                break;
        }
    }
    if (state == State::SchemeStart || state == State::Scheme) return fail("relative URL without a base");
    return url;
}

}  // namespace kestrune::url
