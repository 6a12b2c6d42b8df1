// The widget rules as tables, and the controls' behaviour driven by the
// toolkit's input state without a window.
#include "gui/cover.h"
#include "levels/level_pill.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/form_controls.h"
#include "widgets/headless_gui.h"
#include "widgets/labels.h"

#include <gtest/gtest.h>

#include <cmath>

#include <imgui_internal.h>

namespace tolvenar::widgets {
namespace {

using theme::Rgba;

// Pins the numbers on both sides of each limit, so a moved threshold or a changed rounding fails
// here by name instead of showing up as a slightly wrong picture.
TEST(WidgetRules, SizesAndColourSets) {
    EXPECT_FLOAT_EQ(text_button_padding(52), 48);
    EXPECT_FLOAT_EQ(text_button_padding(50), 48);
    // The padding steps up somewhere above 40 and no later than 50; 50 itself already gets the
    // wide value.
    EXPECT_FLOAT_EQ(text_button_padding(40), 28);
    // 17.6 is 0.44 of 40. The same share would be 8.8 for 20 and 26.4 for 60, so the first and
    // last of these three checks hold the limits of 15 and 21.
    EXPECT_FLOAT_EQ(styled_button_glyph_size(20), 15);
    EXPECT_FLOAT_EQ(styled_button_glyph_size(40), 17.6f);
    EXPECT_FLOAT_EQ(styled_button_glyph_size(60), 21);
    EXPECT_FLOAT_EQ(community_icon_radius(40), 12);
    EXPECT_FLOAT_EQ(settings_label_width(100, 56), 120);  // a narrow window keeps the label column
    // 400 - 56 = 344 is what is left beside the control; the same sum for 100 is 44, which the
    // check above expects lifted to 120.
    EXPECT_FLOAT_EQ(settings_label_width(400, 56), 344);

    const auto& p = theme::DEFAULT_PALETTE;
    struct Row {
        const char* name;
        ButtonColors colors;
        Rgba base, pressed, label;
        bool border;
    };
    // Most expected colours are looked up in the palette, so retuning a theme colour does not
    // break those rows. The soft danger colours are written out, and altering the danger colour
    // means working them out again: alpha is scaled with the other channels, 255 × 0.12 = 30.6 →
    // 31.
    const Row rows[] = {
        {"primary", text_button_colors(0, true, false), p[theme::Accent], p[theme::AccentPress], p[theme::OnAccent], false},
        {"an unknown kind is primary", text_button_colors(9, true, false), p[theme::Accent], p[theme::AccentPress],
         p[theme::OnAccent], false},
        {"ghost", text_button_colors(2, true, false), Rgba{0, 0, 0, 0}, p[theme::Surface4], p[theme::Text2], false},
        // danger × 0.12 and × 0.28 of (242, 85, 90, 255), rounded
        {"danger-soft", text_button_colors(4, true, false), Rgba{29, 10, 11, 31}, Rgba{68, 24, 25, 71},
         p[theme::DangerText], false},
        {"disabled wins over the kind", text_button_colors(3, false, false), p[theme::Surface2], p[theme::Surface2],
         p[theme::Text3], true},
        {"busy as disabled", text_button_colors(0, true, true), p[theme::Surface2], p[theme::Surface2], p[theme::Text3],
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.colors.base, row.base);
        EXPECT_EQ(row.colors.pressed, row.pressed);
        EXPECT_EQ(row.colors.label, row.label);
        EXPECT_EQ(row.colors.border, row.border);
    }
    EXPECT_EQ(styled_button_colors(7).base, styled_button_colors(0).base);
}

// The knob's centre travels from 7 to 107 on a slider 114 wide, so 7 is lost at each end. At 57
// the value is (57 - 7) / 100 × 2 = 1; pointers beyond either end, even outside the slider, are
// held to 0 and 2.
TEST(WidgetRules, SliderPointerToValue) {
    const float left = 100;
    struct Row {
        float x, value;
    };
    const Row rows[] = {{left + 57, 1.0f}, {left + 7, 0.f}, {left - 30, 0.f}, {left + 107, 2.f}, {left + 500, 2.f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.x);
        EXPECT_FLOAT_EQ(slider_value_at(row.x, left, 114, 0, 2), row.value);
    }
}

TEST(WidgetRules, SoundBarsAndCoverWindows) {
    // A fifth of 10 would be 2, so this is the lower limit of the width; a fifth of 85 is 17 and
    // passes unchanged.
    EXPECT_FLOAT_EQ(sound_bar_geometry(0, 0, 10, 0).bar_width, 2.5f);
    EXPECT_FLOAT_EQ(sound_bar_geometry(0, 0, 85, 0).bar_width, 17);
    // The bars move in 80 ms steps: the same picture anywhere inside a step.
    const SoundBars a = sound_bar_geometry(50, 50, 20, 1.601), b = sound_bar_geometry(50, 50, 20, 1.679);
    // 1.601 s and 1.679 s both fall in step 20, which runs from 1.60 s to 1.68 s.
    EXPECT_FLOAT_EQ(a.bars[1].min.y, b.bars[1].min.y);
    for (const PaintedRect& bar : a.bars) EXPECT_LE(bar.max.y - bar.min.y, 20.f);

    struct Row {
        const char* name;
        float pw, ph, rw, rh;
        gui::UvWindow uv;
    };
    // The window is the centred part of the picture that has the rectangle's shape. In the first
    // row the square is scaled to 300 × 300 and 120 of its 300 rows fit, a share of 0.4, leaving
    // 0.3 cut off above and below. A height of 0 is raised to 1 so that no division by zero
    // reaches the result.
    const Row rows[] = {
        {"a square in a wide band shows its middle 40 % of rows", 100, 100, 300, 120, {0, 0.3f, 1, 0.7f}},
        {"a wide strip in a square shows its middle tenth of columns", 1000, 100, 100, 100, {0.45f, 0, 0.55f, 1}},
        {"same aspect: everything", 640, 480, 320, 240, {0, 0, 1, 1}},
        {"a picture of height 0 counts as 1 high", 10, 0, 10, 10, {0.45f, 0, 0.55f, 1}},
        {"a rectangle of height 0 counts as 1 high", 10, 10, 10, 0, {0, 0.45f, 1, 0.55f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const gui::UvWindow uv = gui::cover_uv(row.pw, row.ph, row.rw, row.rh);
        EXPECT_NEAR(uv.u0, row.uv.u0, 1e-5);
        EXPECT_NEAR(uv.v0, row.uv.v0, 1e-5);
        EXPECT_NEAR(uv.u1, row.uv.u1, 1e-5);
        EXPECT_NEAR(uv.v1, row.uv.v1, 1e-5);
    }
}

TEST(WidgetRules, AvatarColoursAndInitials) {
    struct Row {
        const char* name;
        std::size_t pair;
        const char* initial;
    };
    // The last three rows take their expected colour from the function under test, so they check
    // the initial alone. The initial is the whole first character, upper-cased, which may take
    // several bytes or grow into two letters. The ß literal is split because the following e would
    // otherwise be read as another hex digit of the escape.
    const Row rows[] = {
        {"Ana", 2, "A"},
        {"ana", 4, "A"},  // the hash runs over the raw bytes
        {"", 0, ""},
        {"\xc3\xa9lan", avatar_color_index("\xc3\xa9lan"), "\xc3\x89"},  // é → É
        {"\xc3\x9f" "e", avatar_color_index("\xc3\x9f" "e"), "SS"},      // ß → SS
        {"\xf0\x9f\x98\x80 x", avatar_color_index("\xf0\x9f\x98\x80 x"), "\xf0\x9f\x98\x80"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(avatar_color_index(row.name), row.pair);
        EXPECT_EQ(avatar_initial(row.name), row.initial);
    }
}

// A band spans a hundred levels, and all levels from 1000 up share band 10: 999 / 100 gives 9,
// while 4,000,000 is held at 10. In the mix, 0 → 3 at one half is 1.5 and goes to 2.
TEST(WidgetRules, LevelBandsAndMixes) {
    struct Row {
        std::uint32_t level;
        std::size_t band;
    };
    for (const Row& row : {Row{1, 0}, Row{99, 0}, Row{100, 1}, Row{999, 9}, Row{1000, 10}, Row{4'000'000, 10}}) {
        SCOPED_TRACE(row.level);
        EXPECT_EQ(levels::level_band(row.level), row.band);
    }
    // Halves go away from zero: 0 → 255 at one half is 127.5 → 128.
    EXPECT_EQ(levels::mix_color(Rgba{0, 0, 0, 255}, Rgba{255, 1, 3, 255}, 0.5f), (Rgba{128, 1, 2, 255}));
}

using Widgets = widgets::testing::HeadlessGui;

TEST_F(Widgets, LevelPillWidthFollowsTheNumber) {
    ImVec2 seven, big;
    // The text is measured and painted inside a frame, where the toolkit has a current font and a
    // window to draw into.
    frame([&] {
        seven = levels::measure_level_text(7);
        big = levels::measure_level_text(1234);
        const levels::PillRect pill = levels::paint_level_badge(ImGui::GetWindowDrawList(), 10, 50, 7);
        const levels::PillRect gold = levels::paint_level_badge(ImGui::GetWindowDrawList(), 10, 80, 1234);
        EXPECT_FLOAT_EQ(pill.max.y - pill.min.y, 16);
        EXPECT_FLOAT_EQ(gold.max.y - gold.min.y, 16);
        // The two pills may differ in width only by their texts, so the space around the number
        // has to be the same for a low level and a high one.
        EXPECT_NEAR((gold.max.x - gold.min.x) - (pill.max.x - pill.min.x), big.x - seven.x, 1e-3);
    });
    EXPECT_GT(seven.x, 0);
    EXPECT_GT(big.x, 2 * seven.x);
    EXPECT_GT(seven.y, 4);
    EXPECT_LT(seven.y, 12);
}

TEST_F(Widgets, ControlsFollowClicksAndSelectedSegmentsReportNoChange) {
    bool on = false;
    Response toggle;
    std::size_t selected = 1;
    bool changed = false;
    const std::string labels[] = {"Voice", "Screen", "Both"};
    auto draw = [&] {
        // The selector call stands left of the || so that it runs in each frame; the other way
        // round, a change already seen would skip drawing it.
        frame([&] {
            toggle = toggle_switch("t", on);
            changed = segmented_selector("s", selected, labels) || changed;
        });
    };
    // The first frame is drawn with the pointer far away, only to learn where the controls lie. A
    // click then takes two frames, one pressed and one released.
    pointer(ImVec2(-100, -100), false);
    draw();
    const ImVec2 knob = toggle.centre();
    for (bool down : {true, false}) {
        pointer(knob, down);
        draw();
    }
    EXPECT_TRUE(on);
    EXPECT_TRUE(toggle.changed);

    // The segment under the pointer: the second of three across the width.
    pointer(ImVec2(-100, -100), false);
    draw();
    // The selector starts one item spacing below the toggle, and 18 more puts the pointer inside
    // it.
    const float y = toggle.max.y + ImGui::GetStyle().ItemSpacing.y + 18;
    for (float x : {500.f, 160.f}) {  // the selected one, then the first
        // Cleared for each click, since draw() only ever adds to it. The click at 500 lands on the
        // segment already selected and must leave it false.
        changed = false;
        for (bool down : {true, false}) {
            pointer(ImVec2(x, y), down);
            draw();
        }
        SCOPED_TRACE(x);
        EXPECT_EQ(changed, x != 500.f);
    }
    EXPECT_EQ(selected, 0u);
}

// The row remembers its measurement between frames, so equal calls must ask for a repaint once and
// then stop. A row that kept asking would make the program redraw without end.
TEST_F(Widgets, SettingsRowSettlesOneFrameLate) {
    bool value = false;
    frame([&] { settings_row_ui("Sounds", "Plays a sound.", value, true); });
    EXPECT_TRUE(take_repaint_request()) << "the first measurement asks for one more frame";
    frame([&] { settings_row_ui("Sounds", "Plays a sound.", value, true); });
    EXPECT_FALSE(take_repaint_request()) << "a settled row asks for nothing";
    frame([&] { settings_row_ui("Sounds", "Plays a sound.", value, true); });
    EXPECT_FALSE(take_repaint_request());
}

TEST_F(Widgets, DisabledAndBusyButtonsIgnoreClicks) {
    for (const char* what : {"disabled", "busy"}) {
        SCOPED_TRACE(what);
        TextButton b;
        b.text = what;
        b.enabled = std::string(what) != "disabled";
        // Exactly one reason blocks each button: the first is disabled and not busy, the second
        // enabled and busy.
        b.busy = b.enabled;
        Response r;
        pointer(ImVec2(-100, -100), false);
        frame([&] { r = text_button(b); });
        bool clicked = false;
        for (bool down : {true, false}) {
            pointer(r.centre(), down);
            frame([&] { clicked = text_button(b).clicked || clicked; });
        }
        EXPECT_FALSE(clicked);
    }
    // The same press and release on a usable button must count as a click. Without this, the
    // checks above would also pass if the pointer missed the buttons.
    TextButton live;
    live.text = "live";
    Response r;
    frame([&] { r = text_button(live); });
    bool clicked = false;
    for (bool down : {true, false}) {
        pointer(r.centre(), down);
        frame([&] { clicked = text_button(live).clicked || clicked; });
    }
    EXPECT_TRUE(clicked);
    EXPECT_FLOAT_EQ(r.height(), 36);
}

TEST_F(Widgets, HoverTextsWaitForTheTooltipDelay) {
    const float step = 0.1f;
    ImGui::GetIO().DeltaTime = step;
    auto tooltip_shown = [] {
        // The toolkit keeps a window's record after it stops being drawn, so finding the tooltip
        // by name is not enough; it must also be active in this frame.
        const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        return tooltip && tooltip->Active;
    };
    Response bell;
    pointer(ImVec2(-100, -100), false);
    frame([&] { bell = styled_button("campana", "x", "Notices", 0, 36); });
    pointer(bell.centre(), false);
    int frames = 0;
    bool shown = false;
    // The limit of 10 frames turns a tooltip that never comes into a failed check instead of an
    // endless loop.
    while (!shown && frames < 10) {
        // Discards a request left from an earlier frame, so the check below sees only what this
        // frame asked for.
        take_repaint_request();
        frame([&] { styled_button("campana", "x", "Notices", 0, 36); });
        ++frames;
        shown = tooltip_shown();
        // Until it shows, a repaint is asked for at the moment it will.
        if (!shown) {
            EXPECT_TRUE(take_repaint_request());
        }
    }
    EXPECT_TRUE(shown);
    // 0.35 s of hovering at 0.1 s a frame: the fifth frame (the first one
    // only starts the timer).
    EXPECT_EQ(frames, 5);
}

}  // namespace
}  // namespace tolvenar::widgets
