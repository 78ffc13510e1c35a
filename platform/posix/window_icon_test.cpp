#include "platform/window_icon.h"

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

TEST(WindowIcon, TheBrandIconDecodesToRgba) {
    auto icon = default_window_icon();
    ASSERT_TRUE(icon.has_value()) << icon.error().text;
    ASSERT_EQ(icon->width, 128u);
    ASSERT_EQ(icon->height, 128u);
    ASSERT_EQ(icon->rgba.size(), 128u * 128u * 4u);
    auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &icon->rgba[(std::size_t(y) * icon->width + x) * 4]; };
    // The rounded square leaves its corner transparent and is opaque inside.
    EXPECT_EQ(pixel(0, 0)[3], 0);
    EXPECT_EQ(pixel(20, 64)[3], 255);
    // Left edge of the gradient: light blue (#c3d6ff) leans to blue, not red, in RGBA order.
    EXPECT_GT(pixel(20, 64)[2], pixel(20, 64)[0]);
}

}  // namespace
}  // namespace kestrune::platform
