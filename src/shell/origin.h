// The interface's own origin. Each web-view backend serves the interface from an address of
// its own (a private scheme on WebKitGTK, the plain HTTP form on WebView2); whichever it is,
// only documents on exactly that origin may talk to the host, and the view never navigates
// anywhere else.
#pragma once

#include <string>
#include <string_view>

#include "src/permissions.h"

namespace kestrune::shell {

struct LocalOrigin {
    std::string_view scheme;  // "kestrune", "http"
    std::string_view host;    // "localhost", "kestrune.localhost"

    // scheme + "://" + host + "/" + the window's url ("index.html").
    std::string url(std::string_view window_url) const;
    // scheme + "://" + host, no slash: what a browser reports as the document's origin.
    std::string origin() const;
    // Local only for a URI on exactly this origin (scheme and host compared exactly, no user
    // info or port); everything else, data:, file:, about: included, is remote.
    permissions::OriginKind kind_of(std::string_view uri) const;
};

}  // namespace kestrune::shell
