#include "platform/win32/window_icon.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace kestrune::platform {
namespace {

// Resource ids of window_icon_test.rc (which holds the application icon under 32512 too); the
// pictures are described in window_icon_test_icons.py.
constexpr int kSizesIcon = 101;
constexpr int kZeroAlphaIcon = 102;
constexpr int kAlphaIcon = 103;
constexpr int kMonochromeIcon = 104;

using Rgba = std::array<std::uint8_t, 4>;

Rgba pixel(const WindowIcon& icon, std::uint32_t x, std::uint32_t y) {
    const auto* p = &icon.rgba[(std::size_t(y) * icon.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

std::string trace(const Rgba& rgba) {
    return std::to_string(rgba[0]) + "," + std::to_string(rgba[1]) + "," + std::to_string(rgba[2]) + "," +
           std::to_string(rgba[3]);
}

Result<WindowIcon> load_own(int id, int side) {
    return load_icon_resource(GetModuleHandleW(nullptr), id, {side, side});
}

TEST(WindowIcon, EachRequestedSizeReadsItsOwnEntryTopDownInRgbaOrder) {
    struct Case {
        int side;
        Rgba centre;
    };
    const Case cases[] = {{16, {255, 0, 0, 255}},  {24, {0, 160, 0, 255}},   {32, {0, 0, 255, 255}},
                          {48, {255, 200, 0, 255}}, {64, {0, 200, 200, 255}}, {256, {160, 0, 160, 255}}};
    for (const auto& [side, centre] : cases) {
        SCOPED_TRACE("requested " + std::to_string(side));
        auto icon = load_own(kSizesIcon, side);
        ASSERT_TRUE(icon.has_value()) << icon.error().text;
        ASSERT_EQ(icon->width, std::uint32_t(side));
        ASSERT_EQ(icon->height, std::uint32_t(side));
        ASSERT_EQ(icon->rgba.size(), std::size_t(side) * side * 4);
        const auto middle = std::uint32_t(side / 2);
        EXPECT_EQ(pixel(*icon, middle, middle), centre) << trace(pixel(*icon, middle, middle));
        // White band on top, black below: the rows are not upside down.
        EXPECT_EQ(pixel(*icon, middle, 0), (Rgba{255, 255, 255, 255}));
        EXPECT_EQ(pixel(*icon, middle, side - 1), (Rgba{0, 0, 0, 255}));
        // The entry's own transparency is kept.
        EXPECT_EQ(pixel(*icon, 0, 0)[3], 0);
    }
}

TEST(WindowIcon, AlphaChannelDecidesWhenAnyPixelHasAlpha) {
    // The mask of this icon is all set; it must not turn the half-transparent pixels invisible.
    auto icon = load_own(kAlphaIcon, 32);
    ASSERT_TRUE(icon.has_value()) << icon.error().text;
    for (const auto& [x, y] : {std::pair{0u, 0u}, {31u, 31u}, {16u, 16u}})
        EXPECT_EQ(pixel(*icon, x, y)[3], 128) << x << "," << y << ": " << trace(pixel(*icon, x, y));
}

TEST(WindowIcon, ColourWithoutAlphaTakesTransparencyFromTheMask) {
    // Every alpha byte is 0 and the mask's left half is set: a square that is not all transparent.
    auto icon = load_own(kZeroAlphaIcon, 32);
    ASSERT_TRUE(icon.has_value()) << icon.error().text;
    ASSERT_EQ(icon->width, 32u);
    for (std::uint32_t y : {0u, 15u, 31u}) {
        EXPECT_EQ(pixel(*icon, 0, y)[3], 0) << "row " << y;
        EXPECT_EQ(pixel(*icon, 15, y)[3], 0) << "row " << y;
        EXPECT_EQ(pixel(*icon, 16, y), (Rgba{0, 128, 255, 255})) << "row " << y << ": " << trace(pixel(*icon, 16, y));
        EXPECT_EQ(pixel(*icon, 31, y), (Rgba{0, 128, 255, 255})) << "row " << y << ": " << trace(pixel(*icon, 31, y));
    }
}

TEST(WindowIcon, FailuresSayWhy) {
    auto monochrome = load_own(kMonochromeIcon, 32);
    ASSERT_FALSE(monochrome.has_value());
    EXPECT_EQ(monochrome.error().text, "monochrome icons are not supported");

    auto missing = load_own(999, 32);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().text.starts_with("LoadImageW failed")) << missing.error().text;
}

TEST(WindowIcon, LargeIconSizeFallsBackTo32PerSide) {
    EXPECT_EQ(large_icon_size(32, 32), (IconSize{32, 32}));
    EXPECT_EQ(large_icon_size(48, 64), (IconSize{48, 64}));
    EXPECT_EQ(large_icon_size(0, 0), (IconSize{32, 32}));
    EXPECT_EQ(large_icon_size(-1, 48), (IconSize{32, 48}));
    EXPECT_EQ(large_icon_size(48, 0), (IconSize{48, 32}));
}

TEST(WindowIcon, DefaultIsTheApplicationIconAtTheLargeIconSize) {
    // The program's own icon group 32512 is the real icons/icon.ico, as in kestrune.exe.
    const auto side = large_icon_size(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    auto icon = default_window_icon();
    ASSERT_TRUE(icon.has_value()) << icon.error().text;
    EXPECT_EQ(icon->width, std::uint32_t(side.width));
    EXPECT_EQ(icon->height, std::uint32_t(side.height));
    // The rounded square leaves its corner transparent; the star in the middle is dark
    // (#11182c); the gradient at the left edge is light blue (#c3d6ff), blue above red.
    EXPECT_EQ(pixel(*icon, 0, 0)[3], 0);
    const auto centre = pixel(*icon, icon->width / 2, icon->height / 2);
    EXPECT_LT(centre[0] + centre[1] + centre[2], 3 * 80) << trace(centre);
    EXPECT_EQ(centre[3], 255);
    const auto edge = pixel(*icon, icon->width / 8, icon->height / 2);
    EXPECT_GT(edge[2], edge[0]) << trace(edge);
    EXPECT_EQ(edge[3], 255) << trace(edge);
}

}  // namespace
}  // namespace kestrune::platform
