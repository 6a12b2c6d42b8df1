/*
 * Drives the emoji popup in a headless ImGui, one synthetic frame at a time, and reads the outcome
 * from ImGui's own popup stack. Driver writes the pointer and Escape state, lays out a bare 30 by
 * 30 hit area and calls the picker right after it, all under one id. Cell positions are worked out
 * from the popup corner seen in an earlier frame, so a test needs one frame with the popup open
 * before it can click a cell. The other tests look at the font atlas that the emoji are drawn
 * from.
 */
#include "room_screen/chat/emoji_picker.h"

#include "gui/emoji_set.h"
#include "text/text_rules.h"
#include "widgets/headless_gui.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>

namespace tolvenar::room_screen::chat {
namespace {

using EmojiPicker = widgets::testing::HeadlessGui;

const ImVec2 BUTTON_AT{600, 640};
constexpr int ESCAPE_KEY = 256;  // the window system's number, as its backend maps it

// What a single frame left behind. The grid stays at 0, 0 while no popup window exists, so it is
// meaningful only when `open` is true.
struct Picker {
    std::optional<std::string> picked;
    bool open = false;
    ImVec2 grid{0, 0};  // the first cell's corner
};

class Driver {
public:
    Driver() = default;
    // One frame with the pointer at `at`, pressed or not.
    Picker frame(ImVec2 at, bool down, bool escape = false) {
        // Input is written before m_frame runs, so the whole frame sees one state. KeysDown is
        // indexed by the window system's number and KeyMap ties Escape to it.
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        io.MouseDown[0] = down;
        io.KeyMap[ImGuiKey_Escape] = ESCAPE_KEY;
        io.KeysDown[ESCAPE_KEY] = escape;
        Picker out;
        m_frame([&] {
            const ImGuiID id = ImGui::GetID("emoji");
            const widgets::Response button =
                widgets::interact(id, BUTTON_AT, ImVec2(BUTTON_AT.x + 30, BUTTON_AT.y + 30), widgets::Sense::Click);
            out.picked = emoji_picker_ui(button);
            const ImGuiContext& g = *ImGui::GetCurrentContext();
            // Read after the picker has run, so an opening or closing made in this frame is
            // already counted.
            out.open = g.OpenPopupStack.Size > 0;
            // ImGui puts a popup on the stack before its window has begun, so the window pointer
            // can still be null here.
            if (out.open && g.OpenPopupStack[0].Window) {
                const ImGuiWindow* popup = g.OpenPopupStack[0].Window;
                out.grid = ImVec2(popup->Pos.x + ImGui::GetStyle().WindowPadding.x,
                                  popup->Pos.y + ImGui::GetStyle().WindowPadding.y);
            }
        });
        return out;
    }
    // A press and a release.
    Picker click(ImVec2 at) {
        // The press frame's result is dropped: a pick counts for these tests only if it is
        // reported on release.
        frame(at, true);
        return frame(at, false);
    }

    template <class Body>
    void set_frame(Body body) {
        m_frame = body;
    }

private:
    // Must be set before the first frame(), as calling an empty std::function throws.
    std::function<void(std::function<void()>)> m_frame;
};

// The centre of a cell, nine to a row. Index 51 is row 5, column 6, so its centre lies 6 * 34 + 17
// = 221 right of the grid's corner and 5 * 34 + 17 = 187 below it.
ImVec2 cell(const Picker& p, std::size_t index) {
    return ImVec2(p.grid.x + EMOJI_CELL * static_cast<float>(index % 9) + EMOJI_CELL / 2,
                  p.grid.y + EMOJI_CELL * static_cast<float>(index / 9) + EMOJI_CELL / 2);
}

std::string emoji(std::size_t index) {
    const char32_t c = gui::PICKER_EMOJI[index];
    return text::encode_chars(std::u32string_view(&c, 1));
}

TEST_F(EmojiPicker, PicksKeepItOpenUntilTheButtonOrEscapeOrAClickOutside) {
    Driver driver;
    driver.set_frame([this](std::function<void()> body) { frame(body); });
    const ImVec2 button(BUTTON_AT.x + 15, BUTTON_AT.y + 15), outside(50, 50);
    EXPECT_FALSE(driver.frame(outside, false).open);
    driver.click(button);
    Picker shown = driver.frame(outside, false);
    ASSERT_TRUE(shown.open);
    EXPECT_FALSE(shown.picked) << "no pick without a click on a cell";

    // Three picks in three clicks, U+270C and U+2764 bare; it stays open.
    for (std::size_t index : {0u, 51u, 59u}) {
        SCOPED_TRACE(index);
        const Picker picked = driver.click(cell(shown, index));
        ASSERT_TRUE(picked.picked);
        EXPECT_EQ(*picked.picked, emoji(index));
        EXPECT_TRUE(picked.open);
    }
    // Comparing with the bare code point shows that no variation selector follows it in what is
    // inserted.
    EXPECT_EQ(emoji(51), "\u270C");
    EXPECT_EQ(emoji(59), "\u2764");

    driver.click(button);
    EXPECT_FALSE(driver.frame(outside, false).open) << "the button closes it";
    driver.click(button);
    ASSERT_TRUE(driver.frame(outside, false).open);
    // Escape is down for this frame alone; the next one releases it and checks that the popup
    // stayed closed.
    driver.frame(outside, false, true);
    EXPECT_FALSE(driver.frame(outside, false).open) << "Escape closes it";
    driver.click(button);
    ASSERT_TRUE(driver.frame(outside, false).open);
    driver.click(outside);
    EXPECT_FALSE(driver.frame(outside, false).open) << "a click outside closes it";
}

TEST_F(EmojiPicker, EveryEmojiOfTheSetIsAColourGlyphOfTheBodyFont) {
    if (!std::filesystem::exists("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"))
        GTEST_SKIP() << "no colour emoji font";
    frame([] {
        const gui::FontId font = widgets::font_for(gui::Family::Proportional, 20);
        ASSERT_NE(font.font, nullptr);
        for (char32_t c : gui::PICKER_EMOJI) {
            SCOPED_TRACE(static_cast<std::uint32_t>(c));
            // The plain FindGlyph would hand back the fallback glyph for a missing emoji and hide
            // the gap. The cast keeps code points above U+FFFF only where ImWchar has 32 bits.
            const ImFontGlyph* glyph = font.font->FindGlyphNoFallback(static_cast<ImWchar>(c));
            ASSERT_NE(glyph, nullptr);
            EXPECT_TRUE(glyph->Colored);
        }
    });
}

// Every bake and the emoji pictures share one texture; past 4096 on a side
// some drivers refuse it and every text would draw as blocks.
TEST_F(EmojiPicker, TheFontAtlasFitsATextureEveryDriverTakes) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // An atlas that was not built has size 0 and would pass both limits below.
    ASSERT_TRUE(atlas.IsBuilt());
    RecordProperty("atlas", std::to_string(atlas.TexWidth) + "x" + std::to_string(atlas.TexHeight));
    EXPECT_LE(atlas.TexWidth, 4096);
    EXPECT_LE(atlas.TexHeight, 4096);
}

}  // namespace
}  // namespace tolvenar::room_screen::chat
