/*
 * Turns the embedded PNG into the tightly packed RGBA bytes of a WindowIcon. The data goes through
 * a gdk-pixbuf loader, which is written to, closed and only then asked for its image; the pixel
 * loop drops row padding and fills in a missing alpha channel. A failed step returns an error text
 * instead of a partly filled icon.
 */
#include "platform/window_icon.h"

#include <memory>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kestrune::platform {

// icons/128x128.png, embedded at build time.
std::string_view brand_icon_png();

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

Result<WindowIcon> decode_png_icon(std::string_view png) {
    std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return fail("the PNG decoder is not available");
    // One slot serves both calls below. A GError that is already set must not be overwritten, so
    // close() gets the slot only if the write succeeded.
    GError* raw_error = nullptr;
    bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                                           &raw_error);
    // close() must run even after a failed write, or the loader complains when freed.
    bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw_error : nullptr);
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (!written || !closed) return fail(std::string("the icon does not decode: ") + (error ? error->message : "unknown error"));

    // The loader still owns this pixbuf: it is not unreferenced here, and its pixels must be
    // copied before the loader goes.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return fail("the icon is not an 8-bit RGB image");

    WindowIcon image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.rgba.reserve(std::size_t(image.width) * image.height * 4);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // Rows can be padded, so the stride leads to the next one: five RGB pixels fill 15 bytes,
        // but the row may take 16.
        const guchar* row = pixels + std::size_t(y) * stride;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const guchar* pixel = row + std::size_t(x) * channels;
            image.rgba.insert(image.rgba.end(), {pixel[0], pixel[1], pixel[2], alpha ? pixel[3] : guchar(255)});
        }
    }
    return image;
}

}  // namespace

Result<WindowIcon> default_window_icon() { return decode_png_icon(brand_icon_png()); }

}  // namespace kestrune::platform
