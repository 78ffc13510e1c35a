// The default window icon handed to the window shell: on Windows the executable's own
// application icon (resource 32512) at the system's large-icon size, elsewhere the brand
// icon compiled into the program. Pixels are RGBA, 4 bytes each, rows top to bottom.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/error.h"

namespace kestrune::platform {

struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

Result<WindowIcon> default_window_icon();

}  // namespace kestrune::platform
