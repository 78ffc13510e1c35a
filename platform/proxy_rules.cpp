/*
 * Applies two textual proxy lists: one gives the proxy for a URL scheme, the other the hosts
 * reached directly. Both are cut up by entries(), and scheme names and host patterns are compared
 * without regard to letter case. Nothing is kept between calls.
 */
#include "platform/system_proxy.h"

#include <cctype>
#include <vector>

namespace kestrune::platform {

namespace {

// Neighbouring separators give empty pieces, which are dropped, so " ; ;" yields no entries. The
// views point into the caller's text and must not outlive it.
std::vector<std::string_view> entries(std::string_view list) {
    std::vector<std::string_view> found;
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = list.find_first_of("; \t\r\n", start);
        const std::string_view entry = list.substr(start, end == std::string_view::npos ? end : end - start);
        if (!entry.empty()) found.push_back(entry);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return found;
}

bool same_letters(char a, char b) {
    // tolower() is undefined for negative values other than EOF, which a plain char can hold,
    // hence the casts.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// '*' matches any run of characters; everything else one character, without regard to case.
bool matches(std::string_view pattern, std::string_view text) {
    // On a mismatch the last star takes one more character and matching resumes behind it. For
    // "*.corp" on "a.b.corp" the first dot fits, 'c' against 'b' fails, and the star grows until
    // it covers "a.b". Earlier stars never need another try.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && same_letters(pattern[p], text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string with_scheme(std::string_view entry) {
    if (entry.find("://") != std::string_view::npos) return std::string(entry);
    return "http://" + std::string(entry);
}

}  // namespace

std::optional<std::string> proxy_for_scheme(std::string_view list, std::string_view scheme) {
    std::optional<std::string> any_scheme;
    for (const std::string_view entry : entries(list)) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            // Only remembered, since the scheme's own entry may still follow; the first such entry
            // wins.
            if (!any_scheme) any_scheme = with_scheme(entry);
            continue;
        }
        const std::string_view name = entry.substr(0, equals);
        const std::string_view proxy = entry.substr(equals + 1);
        // An entry like "https=" counts as absent. Equal lengths also keep the index below inside
        // both names.
        if (proxy.empty() || name.size() != scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size(); ++i) same = same && same_letters(name[i], scheme[i]);
        if (same) return with_scheme(proxy);
    }
    return any_scheme;
}

bool bypasses_proxy(std::string_view bypass_list, std::string_view host) {
    for (const std::string_view entry : entries(bypass_list)) {
        if (entry == "<local>") {
            // Any host without a dot counts as local, "::1" included.
            if (host.find('.') == std::string_view::npos) return true;
            continue;
        }
        if (matches(entry, host)) return true;
    }
    return false;
}

}  // namespace kestrune::platform
