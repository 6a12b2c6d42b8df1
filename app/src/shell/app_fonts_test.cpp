// Names in scripts and emoji the atlas was not built with: the App draws
// them with the fallback glyph while their glyphs are built off the frame
// thread, and the frame after the build has them in every text family.
#include "shell/headless_test_support.h"

#include "gui/fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <vector>

namespace tolvenar::shell {
namespace {

using AppFonts = testing::Headless;

// Builds wait at their start until released, even when a check fails.
struct HeldBuilds {
    HeldBuilds() { gui::hold_font_builds(true); }
    ~HeldBuilds() { release(); }
    void release() { gui::hold_font_builds(false); }
};

TEST_F(AppFonts, AnOwnNameInCyrillicCjkAndEmojiGetsItsGlyphsWhileFramesGoOn) {
    // "Ёлка 京都 🦉", characters no other test of the program draws.
    const std::vector<char32_t> chars = {0x0401, 0x043B, 0x043A, 0x4EAC, 0x90FD, 0x1F989};
    const auto found_everywhere = [&] {
        for (gui::Family family : {gui::Family::Proportional, gui::Family::Semibold, gui::Family::Level,
                                   gui::Family::Name1, gui::Family::Name6})
            for (char32_t c : chars)
                if (!gui::font_id(family, 14).font->FindGlyphNoFallback(static_cast<ImWchar>(c))) return false;
        return true;
    };
    // The sizes the screen draws far from every bake are built first.
    const auto settle = [&] {
        for (int i = 0; i < 20 && !gui::fonts_settled(); ++i) {
            frame();
            if (gui::font_build_in_flight()) {
                EXPECT_TRUE(gui::wait_for_built_fonts(std::chrono::minutes(2)));
            }
        }
        return gui::fonts_settled();
    };
    ASSERT_FALSE(found_everywhere());
    ASSERT_TRUE(settle());
    HeldBuilds held;
    app->settings().name = "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0 \xE4\xBA\xAC\xE9\x83\xBD \xF0\x9F\xA6\x89";
    for (int i = 0; i < 4 && !gui::font_build_in_flight(); ++i) frame();
    ASSERT_TRUE(gui::font_build_in_flight());
    // The build cannot finish while held: frames that waited for it would
    // never return. They draw on with the old atlas.
    const ImFontAtlas* before = ImGui::GetIO().Fonts;
    for (int i = 0; i < 3; ++i) {
        frame();
        EXPECT_FALSE(gui::built_fonts_ready());
        EXPECT_EQ(ImGui::GetIO().Fonts, before);
        EXPECT_FALSE(found_everywhere());
    }
    held.release();
    ASSERT_TRUE(gui::wait_for_built_fonts(std::chrono::minutes(2)));
    frame();
    EXPECT_NE(ImGui::GetIO().Fonts, before);
    EXPECT_TRUE(found_everywhere());
    EXPECT_FALSE(gui::font_build_in_flight());
    // The colour picture, shared by every bake.
    EXPECT_TRUE(gui::font_id(gui::Family::Name1, 16).font->FindGlyphNoFallback(0x1F989)->Colored);
    // Drawn again, nothing is missing and nothing is built once the sizes
    // looked up above have their bakes.
    ASSERT_TRUE(settle());
    frame();
    EXPECT_FALSE(gui::font_build_in_flight());
    EXPECT_TRUE(found_everywhere());
}

}  // namespace
}  // namespace tolvenar::shell
