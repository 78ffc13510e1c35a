#include "platform/window_icon.h"

#include <memory>
#include <string>
#include <type_traits>

#include <windows.h>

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

std::string system_error(const char* what) {
    return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

// The bitmap's pixels as 32-bit top-down rows, in the order Windows stores them (BGRA).
Result<std::vector<std::uint8_t>> read_pixels(HBITMAP bitmap, int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    ScreenDc screen;
    if (!screen.dc) return fail(system_error("GetDC"));
    if (GetDIBits(screen.dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS) == 0)
        return fail(system_error("GetDIBits"));
    return pixels;
}

}  // namespace

Result<WindowIcon> default_window_icon() {
    int width = GetSystemMetrics(SM_CXICON);
    int height = GetSystemMetrics(SM_CYICON);
    if (width <= 0) width = 32;
    if (height <= 0) height = 32;

    IconHandle icon(static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kApplicationIcon), IMAGE_ICON, width, height, 0)));
    if (!icon) return fail(system_error("LoadImageW"));

    ICONINFO parts{};
    if (!GetIconInfo(icon.get(), &parts)) return fail(system_error("GetIconInfo"));
    BitmapHandle colour(parts.hbmColor);
    BitmapHandle mask(parts.hbmMask);
    if (!colour) return fail("monochrome icons are not supported");

    BITMAP shape{};
    if (GetObjectW(colour.get(), sizeof shape, &shape) == 0) return fail(system_error("GetObjectW"));
    width = shape.bmWidth;
    height = shape.bmHeight;

    auto pixels = KESTRUNE_TRY(read_pixels(colour.get(), width, height));
    bool any_alpha = false;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        std::swap(pixels[i], pixels[i + 2]);
        any_alpha = any_alpha || pixels[i + 3] != 0;
    }
    // Icons without an alpha channel keep their transparency in the mask.
    if (!any_alpha && mask) {
        auto mask_pixels = KESTRUNE_TRY(read_pixels(mask.get(), width, height));
        for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i + 3] = mask_pixels[i] == 0 ? 255 : 0;
    }
    return WindowIcon{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(pixels)};
}

}  // namespace kestrune::platform
