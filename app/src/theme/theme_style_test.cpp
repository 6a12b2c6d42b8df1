#include "theme/theme_style.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace tolvenar::theme {
namespace {

// The draw colour of every premultiplied colour, fully opaque in the
// caller's opacity and not, is the toolkit's conversion of its straight form.
TEST(DrawColor, EveryPremultipliedColourMatchesItsStraightForm) {
    int wrong = 0;
    for (int a = 0; a < 256; ++a)
        for (int v = 0; v <= a; ++v)
            for (float opacity : {1.f, 1.5f, 0.5f}) {
                const Rgba c{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(a - v),
                             static_cast<std::uint8_t>(v / 2), static_cast<std::uint8_t>(a)};
                const StraightColor s = to_straight(c);
                const unsigned expected =
                    ImGui::ColorConvertFloat4ToU32(ImVec4(s.r, s.g, s.b, s.a * std::min(opacity, 1.f)));
                if (to_draw_color(c, opacity) != expected && ++wrong <= 5)
                    ADD_FAILURE() << "rgba " << v << " " << a - v << " " << v / 2 << " " << a << " at " << opacity;
            }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tolvenar::theme
