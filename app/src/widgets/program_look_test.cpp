#include "widgets/program_look.h"

#include "gui/fonts.h"
#include "gui/icon_table.h"
#include "theme/theme_style.h"
#include "widgets/headless_gui.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tolvenar::widgets {
namespace {

using gui::Family;
using ProgramLook = testing::HeadlessGui;

const std::vector<std::pair<const char*, Family>> TEXT_FAMILIES = {
    {"proportional", Family::Proportional}, {"medio", Family::Medium},      {"seminegrita", Family::Semibold},
    {"titular", Family::Heading},           {"nivel", Family::Level},      {"nombre-1", Family::Name1},
    {"nombre-2", Family::Name2},          {"nombre-3", Family::Name3}, {"nombre-4", Family::Name4},
    {"nombre-5", Family::Name5},          {"nombre-6", Family::Name6}, {"monospace", Family::Monospace},
};

// One frame that draws `text` in `family`, as a painter does, then what the
// window's loop does after a frame and before the next: the build is waited
// for here and swapped in. False when the frame asked for no build.
bool draw_and_build(Family family, const char* text, float size = 16) {
    ImGui::NewFrame();
    const gui::FontId id = gui::font_id(family, size);
    ImGui::GetForegroundDrawList()->AddText(id.font, id.size, ImVec2(10, 10), 0xFFFFFFFF, text);
    ImGui::Render();
    gui::start_font_build_if_wanted();
    if (!gui::font_build_in_flight()) return false;
    EXPECT_TRUE(gui::wait_for_built_fonts(std::chrono::minutes(2)));
    return gui::swap_in_built_fonts(ImGui::GetIO());
}

// Builds what the lookups noted (sizes far from every bake) until nothing
// is left, as the window's loop does over its next frames.
bool settle_sizes() {
    for (int i = 0; i < 4 && !gui::fonts_settled(); ++i) {
        gui::start_font_build_if_wanted();
        if (!gui::font_build_in_flight()) break;
        EXPECT_TRUE(gui::wait_for_built_fonts(std::chrono::minutes(2)));
        gui::swap_in_built_fonts(ImGui::GetIO());
    }
    return gui::fonts_settled();
}

// Found in every bake of the family, not only the one drawn: a size drawn
// later picks another bake.
bool found(Family family, char32_t c) {
    for (float size : {10.f, 14.f, 16.f, 20.f, 32.f})
        if (!gui::font_id(family, size).font->FindGlyphNoFallback(static_cast<ImWchar>(c))) return false;
    return true;
}

TEST_F(ProgramLook, EveryFamilyFindsEmojiCyrillicAndCjkOnceDrawn) {
    // "🚀 Жора 山田 🦩": the rocket and the flamingo are in no block baked at
    // the start, and the scripts are built on demand, not whole.
    const char* text = "\xF0\x9F\x9A\x80 \xD0\x96\xD0\xBE\xD1\x80\xD0\xB0 \xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\xA6\xA9";
    const std::vector<char32_t> chars = {0x1F680, 0x0416, 0x043E, 0x0440, 0x0430, 0x5C71, 0x7530, 0x1F9A9};
    EXPECT_FALSE(found(Family::Proportional, 0x5C71));
    EXPECT_FALSE(found(Family::Name3, 0x1F680));
    EXPECT_TRUE(draw_and_build(Family::Proportional, text));
    for (const auto& [name, family] : TEXT_FAMILIES)
        for (char32_t c : chars) {
            SCOPED_TRACE(::testing::Message() << name << " U+" << std::hex << static_cast<unsigned>(c));
            EXPECT_TRUE(found(family, c));
        }
    // The emoji are the colour pictures, not a plain outline from a script
    // font; the CJK glyph is an outline.
    const ImFont* name_font = gui::font_id(Family::Name3, 16).font;
    ASSERT_TRUE(found(Family::Name3, 0x1F680) && found(Family::Name3, 0x5C71));
    EXPECT_TRUE(name_font->FindGlyphNoFallback(0x1F680)->Colored);
    EXPECT_TRUE(name_font->FindGlyphNoFallback(0x1F9A9)->Colored);
    EXPECT_FALSE(name_font->FindGlyphNoFallback(0x5C71)->Colored);
    // What was not drawn is not there: the script is not baked whole.
    EXPECT_FALSE(found(Family::Proportional, 0x6C34));

    // Drawn again, nothing is missing and nothing is built.
    ASSERT_TRUE(settle_sizes());
    for (const auto& [name, family] : TEXT_FAMILIES) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(draw_and_build(family, text));
    }
}

TEST_F(ProgramLook, TheIconFamilyTakesNoTextGlyphs) {
    // "Я 東" drawn in the icon family still builds them for the text families.
    EXPECT_TRUE(draw_and_build(Family::Icons, "\xD0\xAF \xE6\x9D\xB1"));
    const ImFont* icons = gui::font_id(Family::Icons, 18).font;
    EXPECT_EQ(icons->FindGlyphNoFallback(0x042F), nullptr);
    EXPECT_EQ(icons->FindGlyphNoFallback(0x6771), nullptr);
    EXPECT_EQ(icons->FindGlyphNoFallback('A'), nullptr);
    EXPECT_TRUE(found(Family::Proportional, 0x6771));
    EXPECT_EQ(gui::font_id(Family::Proportional, 14).font->FindGlyphNoFallback(icons::code::X), nullptr);
}

TEST_F(ProgramLook, ACharacterNoFontHasIsAskedForOnce) {
    // U+0530 is unassigned: the first frame asks for it, the build finds it
    // nowhere, and later frames ask for nothing.
    EXPECT_TRUE(draw_and_build(Family::Proportional, "\xD4\xB0"));
    EXPECT_FALSE(found(Family::Proportional, 0x0530));
    ASSERT_TRUE(settle_sizes());
    EXPECT_FALSE(draw_and_build(Family::Proportional, "\xD4\xB0"));
}

TEST_F(ProgramLook, ASizeFarFromEveryBakeGetsABakeOfItsOwnUpToABound) {
    // How far the bake a size draws from is scaled: 1 at a bake of its own.
    const auto scale_at = [](float size) {
        const gui::FontId id = gui::font_id(Family::Heading, size);
        return id.size / id.font->FontSize;
    };
    ASSERT_FLOAT_EQ(scale_at(28), 1);
    EXPECT_GT(scale_at(60), 1.5f);  // scaled up from the largest bake: blurred
    EXPECT_TRUE(draw_and_build(Family::Heading, "ABC123", 60));
    EXPECT_FLOAT_EQ(scale_at(60), 1);
    // A fraction of a pixel is baked at the next whole one, shrunk a little.
    (void)scale_at(44.4f);
    ASSERT_TRUE(settle_sizes());
    EXPECT_NEAR(scale_at(44.4f), 44.4f / 45, 1e-4);

    // A size that follows a window's size adds bakes only up to a bound;
    // past it, sizes draw from the nearest bake.
    for (int size = 70; size < 110; ++size) (void)scale_at(static_cast<float>(size));
    ASSERT_TRUE(settle_sizes());
    int own = 0;
    for (int size = 70; size < 110; ++size) own += scale_at(static_cast<float>(size)) == 1.f;
    EXPECT_GT(own, 0);
    EXPECT_LT(own, 40);
    EXPECT_FALSE(draw_and_build(Family::Heading, "ABC123", 109));
}

TEST_F(ProgramLook, SpacingHoldsInTheDarkAndTheLightStyle) {
    theme::Palette light = theme::DEFAULT_PALETTE;
    light[theme::Background] = {250, 250, 250, 255};
    light[theme::Text] = {20, 20, 24, 255};
    for (const auto& [name, palette] : {std::pair{"dark", theme::DEFAULT_PALETTE}, std::pair{"light", light}}) {
        SCOPED_TRACE(name);
        theme::publish_theme_colors(palette);
        ImGuiStyle style;
        theme::apply_base_style(style);
        theme::apply_theme_style(style);
        const theme::WidgetStyle& w = theme::widget_style();
        EXPECT_EQ(w.min_interactive_width, 40);
        EXPECT_EQ(w.min_interactive_height, 36);
        EXPECT_EQ(style.ItemSpacing.x, 8);
        EXPECT_EQ(style.ItemSpacing.y, 8);
        EXPECT_EQ(style.FramePadding.x, 12);
        EXPECT_EQ(style.FramePadding.y, 8);
        EXPECT_EQ(style.ScrollbarSize, 0);
        EXPECT_EQ(w.scroll_bar_width, 10);
        EXPECT_EQ(w.scroll_bar_dormant_width, 2);
        EXPECT_EQ(style.GrabMinSize, 12);
        EXPECT_EQ(w.scroll_bar_inner_margin, 4);
        EXPECT_EQ(w.scroll_bar_outer_margin, 0);
        EXPECT_FLOAT_EQ(w.scroll_bar_track_opacity[0], 0);
        EXPECT_FLOAT_EQ(w.scroll_bar_track_opacity[1], 0.4f);
        EXPECT_FLOAT_EQ(w.scroll_bar_track_opacity[2], 0.7f);
        EXPECT_FLOAT_EQ(w.scroll_bar_handle_opacity[0], 0);
        EXPECT_FLOAT_EQ(w.scroll_bar_handle_opacity[1], 0.6f);
        EXPECT_FLOAT_EQ(w.scroll_bar_handle_opacity[2], 1.0f);
        // The toolkit's own bar, under the floating one, is drawn clear.
        for (const ImGuiCol part : {ImGuiCol_ScrollbarBg, ImGuiCol_ScrollbarGrab, ImGuiCol_ScrollbarGrabHovered,
                                    ImGuiCol_ScrollbarGrabActive})
            EXPECT_FLOAT_EQ(style.Colors[part].w, 0);
    }
    theme::publish_theme_colors(theme::DEFAULT_PALETTE);
}

}  // namespace
}  // namespace tolvenar::widgets
