/*
 * Builds the addresses of the interface's origin and classifies other URIs against that same
 * string.
 */
#include "src/shell/origin.h"

namespace kestrune::shell {

std::string LocalOrigin::origin() const { return std::string(scheme) + "://" + std::string(host); }

// However many leading slashes come in, one follows the host: "//a.html" ends as "/a.html", and an
// empty url gives just "/".
std::string LocalOrigin::url(std::string_view window_url) const {
    while (window_url.starts_with('/')) window_url.remove_prefix(1);
    return origin() + "/" + std::string(window_url);
}

permissions::OriginKind LocalOrigin::kind_of(std::string_view uri) const {
    const std::string prefix = origin();
    if (!uri.starts_with(prefix)) return permissions::OriginKind::Remote;
    std::string_view rest = uri.substr(prefix.size());
    // "kestrune://localhost.evil/" or "kestrune://localhost:1/" are other origins.
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return permissions::OriginKind::Local;
    // A character such as ':' or '@' continues the authority part.
    return permissions::OriginKind::Remote;
}

}  // namespace kestrune::shell
