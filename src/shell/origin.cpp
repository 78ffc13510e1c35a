#include "src/shell/origin.h"

namespace kestrune::shell {

std::string local_url(std::string_view window_url) {
    while (window_url.starts_with('/')) window_url.remove_prefix(1);
    return std::string(kLocalScheme) + "://" + std::string(kLocalHost) + "/" + std::string(window_url);
}

permissions::OriginKind origin_of(std::string_view uri) {
    const std::string prefix = std::string(kLocalScheme) + "://" + std::string(kLocalHost);
    if (!uri.starts_with(prefix)) return permissions::OriginKind::Remote;
    std::string_view rest = uri.substr(prefix.size());
    // "kestrune://localhost.evil/" or "kestrune://localhost:1/" are other origins.
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return permissions::OriginKind::Local;
    return permissions::OriginKind::Remote;
}

}  // namespace kestrune::shell
