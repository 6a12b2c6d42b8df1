// The icons the decorations and badges draw in the icon family are glyphs of
// the program's icon font, at every size it is baked in: a code point it
// lacks draws an empty box or some other font's character.
#include "decor/catalogue.h"

#include "badges/badge_icons.h"
#include "gui/fonts.h"
#include "widgets/headless_gui.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <utility>
#include <vector>

namespace tolvenar::decor {
namespace {

using IconGlyphs = widgets::testing::HeadlessGui;

TEST_F(IconGlyphs, EveryBadgeIconAndTheMusicNoteAreInTheIconFont) {
    std::vector<std::pair<std::string, std::string_view>> glyphs;
    for (std::size_t i = 0; i < MUSIC_NOTE_GLYPHS.size(); ++i)
        glyphs.emplace_back("music note " + std::to_string(i), MUSIC_NOTE_GLYPHS[i]);
    for (std::size_t i = 0; i < badges::BADGE_ICON_GLYPHS.size(); ++i)
        glyphs.emplace_back("badge icon " + std::to_string(i), badges::BADGE_ICON_GLYPHS[i]);
    for (const auto& [name, glyph] : glyphs) {
        SCOPED_TRACE(name);
        unsigned int c = 0;
        ASSERT_EQ(ImTextCharFromUtf8(&c, glyph.data(), glyph.data() + glyph.size()), static_cast<int>(glyph.size()));
        for (float size : {12.f, 16.f, 20.f, 32.f})
            EXPECT_NE(gui::font_id(gui::Family::Icons, size).font->FindGlyphNoFallback(static_cast<ImWchar>(c)),
                      nullptr)
                << "U+" << std::hex << c << " at " << size;
    }
}

}  // namespace
}  // namespace tolvenar::decor
