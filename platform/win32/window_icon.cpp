/*
 * Turns an icon resource into top-down RGBA pixels. Windows loads the icon at the requested size
 * and splits it into a colour bitmap and a mask; the colour bitmap is read as 32-bit BGRA and its
 * channels are swapped. The mask is read only when no pixel has alpha. The handle wrappers release
 * the icon, bitmaps and screen DC on every return path.
 */
#include "platform/win32/window_icon.h"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace kestrune::platform {

namespace {

constexpr int kApplicationIcon = 32512;

struct IconDestroy {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
struct ObjectDelete {
    void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroy>;
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, ObjectDelete>;

struct ScreenDc {
    HDC dc = GetDC(nullptr);
    ~ScreenDc() {
        if (dc) ReleaseDC(nullptr, dc);
    }
};

// Call it directly after the failing function, since another API call may replace the last error.
std::string system_error(const char* what) {
    return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

// The bitmap's pixels as 32-bit top-down rows, in the order Windows stores them (BGRA).
Result<std::vector<std::uint8_t>> read_pixels(HBITMAP bitmap, int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height asks for top-down rows; a positive one would deliver the picture upside
    // down.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // At 4 bytes a pixel, rows need no padding, so the buffer is exactly width * height * 4.
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    ScreenDc screen;
    if (!screen.dc) return fail(system_error("GetDC"));
    if (GetDIBits(screen.dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS) != height)
        return fail(system_error("GetDIBits"));
    return pixels;
}

}  // namespace

IconSize large_icon_size(int reported_width, int reported_height) {
    return {reported_width > 0 ? reported_width : 32, reported_height > 0 ? reported_height : 32};
}

Result<WindowIcon> load_icon_resource(HMODULE module, int id, IconSize size) {
    IconHandle icon(static_cast<HICON>(
        LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, size.width, size.height, LR_DEFAULTCOLOR)));
    if (!icon) return fail(system_error("LoadImageW"));

    ICONINFO parts{};
    if (!GetIconInfo(icon.get(), &parts)) return fail(system_error("GetIconInfo"));
    // GetIconInfo creates both bitmaps for the caller to delete. Owning them before the check
    // below frees the mask even when a monochrome icon is refused.
    BitmapHandle colour(parts.hbmColor);
    BitmapHandle mask(parts.hbmMask);
    if (!colour) return fail("monochrome icons are not supported");

    BITMAP shape{};
    // The dimensions come from the bitmap itself, so the buffer fits whatever was loaded.
    if (GetObjectW(colour.get(), sizeof shape, &shape) == 0) return fail(system_error("GetObjectW"));
    const int width = shape.bmWidth;
    const int height = shape.bmHeight;

    auto pixels = KESTRUNE_TRY(read_pixels(colour.get(), width, height));
    bool any_alpha = false;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // Bytes 255, 128, 0 (blue, green, red) become 0, 128, 255.
        std::swap(pixels[i], pixels[i + 2]);
        any_alpha = any_alpha || pixels[i + 3] != 0;
    }
    // An icon without an alpha channel keeps its transparency in the mask: a set mask bit is
    // a transparent pixel.
    if (!any_alpha) {
        const auto mask_pixels = KESTRUNE_TRY(read_pixels(mask.get(), width, height));
        // Read as 32-bit, a clear mask bit is black (0), giving alpha 255, and a set bit is white,
        // giving alpha 0.
        for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i + 3] = mask_pixels[i] == 0 ? 255 : 0;
    }
    return WindowIcon{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(pixels)};
}

Result<WindowIcon> default_window_icon() {
    // A null name means the module of the running executable.
    return load_icon_resource(GetModuleHandleW(nullptr), kApplicationIcon,
                              large_icon_size(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)));
}

}  // namespace kestrune::platform
