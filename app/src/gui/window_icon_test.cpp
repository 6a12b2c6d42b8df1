#include "gui/window_icon.h"

#include <gtest/gtest.h>

namespace tolvenar::gui {
namespace {

TEST(WindowIcon, ShapeAndColour) {
    const auto icon = window_icon(61, 214, 140);
    ASSERT_EQ(icon.rgba.size(), 64u * 64 * 4);
    auto px = [&](int x, int y) { return &icon.rgba[(y * 64 + x) * 4]; };
    EXPECT_EQ(px(0, 0)[3], 0);         // rounded corner
    EXPECT_EQ(px(32, 2)[3], 255);      // inside the square
    EXPECT_EQ(px(32, 32)[1], 214);     // middle bar
    EXPECT_EQ(px(25, 32)[0], 28);      // between the bars
}

TEST(WindowIcon, SmallerSizesKeepTheShape) {
    for (int size : {22, 32, 48}) {
        SCOPED_TRACE(size);
        const auto icon = window_icon(61, 214, 140, size);
        ASSERT_EQ(icon.width, size);
        ASSERT_EQ(icon.rgba.size(), static_cast<std::size_t>(size) * size * 4);
        auto px = [&](int x, int y) { return &icon.rgba[(static_cast<std::size_t>(y) * size + x) * 4]; };
        const int middle = size / 2;
        EXPECT_EQ(px(0, 0)[3], 0);                  // rounded corner
        EXPECT_EQ(px(middle, middle)[3], 255);      // inside the square
        EXPECT_GT(px(middle, middle)[1], 150);      // on the middle bar
    }
}

}  // namespace
}  // namespace tolvenar::gui
