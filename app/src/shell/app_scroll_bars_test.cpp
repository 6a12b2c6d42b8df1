// The floating scroll bars through the App, on the settings screen in a
// window too short for it: a scrolled list keeps its whole width, and the
// bar at its right edge is dragged by a hand's press without the press
// reaching anything under it.
#include "shell/headless_test_support.h"

#include "settings_screen/settings_parts.h"
#include "settings_screen/settings_search.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace tolvenar::shell {
namespace {

using settings_screen::drawn_control;
using settings_screen::SettingsSection;

class FloatingScrollBars : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        settings_screen::keep_drawn_controls(true);
        app->settings().name = "Ana";
    }
    void TearDown() override {
        settings_screen::keep_drawn_controls(false);
        Headless::TearDown();
    }
    // The scrolled window that holds the named control.
    ImGuiWindow* scrolled_window_of(std::string_view control) {
        const auto drawn = drawn_control(control);
        if (!drawn) return nullptr;
        ImGuiWindow* found = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && w->ScrollMax.y > 0 && w->InnerRect.Contains(ImRect(drawn->min, drawn->max)))
                found = w;  // the innermost comes last
        return found;
    }
};

// The wide settings screen's section list: its rows run the list's whole
// width, under where the bar floats.
TEST_F(FloatingScrollBars, TheBarTakesNoColumnAndADragOnItScrollsWithoutPressingWhatIsUnder) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1180, 1400);
    app->open_settings(SettingsSection::Notifications);
    for (int i = 0; i < 3; ++i) frame();
    const auto tall = drawn_control("seccion-perfil");
    ASSERT_TRUE(tall);

    io.DisplaySize = ImVec2(1180, 400);
    for (int i = 0; i < 3; ++i) frame();
    ImGuiWindow* list = scrolled_window_of("seccion-perfil");
    ASSERT_NE(list, nullptr) << "the section list does not scroll at this height";
    // The rows keep the width they had while everything fitted.
    EXPECT_EQ(drawn_control("seccion-perfil")->max.x, tall->max.x);
    ASSERT_GT(drawn_control("seccion-perfil")->max.x, list->InnerRect.Max.x - 4) << "no row runs under the bar";

    // A held press on the handle, over a row, with the pointer still: the
    // row stays unchosen and nothing moves.
    const float x = list->InnerRect.Max.x - 3;
    const auto first = drawn_control("seccion-perfil");
    click(ImVec2(x, (first->min.y + first->max.y) / 2));
    frame();
    EXPECT_EQ(drawn_control("seccion-notificaciones")->state, "actual") << "the press reached a row through the bar";
    EXPECT_EQ(list->Scroll.y, 0);

    // The handle held and moved down in steps.
    const float y = list->InnerRect.Min.y + 12;
    io.MousePos = ImVec2(x, y);
    frame();
    io.MouseDown[0] = true;
    frame();
    float last = list->Scroll.y;
    EXPECT_EQ(last, 0);
    for (int step = 1; step <= 5; ++step) {
        io.MousePos = ImVec2(x, y + 8.f * static_cast<float>(step));
        frame();
        frame();
        EXPECT_GT(list->Scroll.y, last) << "step " << step;
        last = list->Scroll.y;
    }
    io.MouseDown[0] = false;
    frame();
    frame();
    EXPECT_EQ(list->Scroll.y, last) << "the release moved the list";
    EXPECT_EQ(drawn_control("seccion-notificaciones")->state, "actual") << "the press reached a row through the bar";

    // A press on the track far below the handle brings the handle there.
    io.MousePos = ImVec2(x, list->InnerRect.Max.y - 6);
    frame();
    io.MouseDown[0] = true;
    frame();
    frame();
    io.MouseDown[0] = false;
    frame();
    EXPECT_FLOAT_EQ(list->Scroll.y, list->ScrollMax.y);
    EXPECT_EQ(drawn_control("seccion-notificaciones")->state, "actual");

    // Away from the bar a press chooses the row as before.
    const auto row = drawn_control("seccion-conexion");
    ASSERT_TRUE(row);
    ASSERT_LT(row->max.y, list->InnerRect.Max.y);
    click(ImVec2(row->min.x + 40, (row->min.y + row->max.y) / 2));
    frame();
    EXPECT_EQ(drawn_control("seccion-conexion")->state, "actual");
}

}  // namespace
}  // namespace tolvenar::shell
