// The Windows side of the default window icon: an icon resource of a module read as RGBA
// pixels, the way default_window_icon() reads the program's application icon (32512). Apart
// so that tests can read icons of their own.
#pragma once

#include <windows.h>

#include "platform/window_icon.h"

namespace kestrune::platform {

struct IconSize {
    int width = 0;
    int height = 0;

    friend bool operator==(const IconSize&, const IconSize&) = default;
};

// The size to ask for from the system's large-icon metrics: a side that is not positive is 32.
IconSize large_icon_size(int reported_width, int reported_height);

// The icon resource `id` of `module`, in the entry LoadImageW picks for `size`. An icon whose
// colour pixels all have alpha 0 takes its transparency from the mask; a monochrome icon fails
// with "monochrome icons are not supported".
Result<WindowIcon> load_icon_resource(HMODULE module, int id, IconSize size);

}  // namespace kestrune::platform
