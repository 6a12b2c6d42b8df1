// The settings screen through the App: opened by the room's requests, its
// changes kept pending until Save, Ctrl + S or closing, Escape yielding to a
// control chosen in the same frame, and leaving the call closing it.
#include "shell/headless_test_support.h"

#include "room_screen/room_test_support.h"
#include "settings_screen/settings_parts.h"
#include "settings_store/settings_file.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tolvenar::shell {
namespace {

using settings_screen::drawn_control;
using settings_screen::SettingsSection;
using room_screen::testing::ScriptedRoom;

gui::InputEvent key(int code, int mods = 0) { return gui::KeyEvent{code, 0, GLFW_PRESS, mods}; }

class AppSettings : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        app->settings().name = "Ana";
        frame();
    }
    std::string settings_file() const {
        std::ifstream in(data_folder() / settings_store::SETTINGS_FILE);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A press and release on the named control of the screen, a frame each;
    // `during_release` joins the release frame's events.
    void press(std::string_view name, std::vector<gui::InputEvent> during_release = {}) {
        frame();
        const std::optional<settings_screen::DrawnControl> drawn = drawn_control(name);
        ASSERT_TRUE(drawn) << name;
        const ImVec2 at((drawn->min.x + drawn->max.x) / 2, (drawn->min.y + drawn->max.y) / 2);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        events = std::move(during_release);
        frame();
        events.clear();
        io.MousePos = ImVec2(-100, -100);
    }
    void key_frame(gui::InputEvent event) {
        events = {event};
        frame();
        events.clear();
    }
};

TEST_F(AppSettings, ChangesWaitForCtrlSAndClosingSavesThem) {
    app->open_settings(SettingsSection::VoiceAndAudio);
    const std::string before = settings_file();
    const bool echo = app->settings().echo_cancellation;
    press("ajuste-cancelacion-eco");
    EXPECT_EQ(app->settings().echo_cancellation, !echo);
    ASSERT_TRUE(app->settings_state());
    EXPECT_TRUE(app->settings_state()->unsaved);
    EXPECT_EQ(drawn_control("barra-ajustes")->state, "pendiente");
    EXPECT_EQ(settings_file(), before);

    key_frame(key(GLFW_KEY_S, GLFW_MOD_CONTROL));
    ASSERT_TRUE(app->settings_state());
    EXPECT_NE(settings_file(), before);
    EXPECT_EQ(app->saved_settings().echo_cancellation, !echo);
    ASSERT_TRUE(app->settings_state()->saved_at);
    frame();
    EXPECT_EQ(drawn_control("barra-ajustes")->state, "guardado");
    // Three seconds on the bar is gone.
    app->settings_state_for_testing()->saved_at = std::chrono::steady_clock::now() - std::chrono::seconds(3);
    frame();
    EXPECT_FALSE(drawn_control("barra-ajustes"));
    // Ctrl + S with nothing pending does nothing.
    key_frame(key(GLFW_KEY_S, GLFW_MOD_CONTROL));
    EXPECT_FALSE(drawn_control("barra-ajustes"));

    press("ajuste-cancelacion-eco");
    const std::string saved_once = settings_file();
    key_frame(key(GLFW_KEY_ESCAPE));
    EXPECT_FALSE(app->settings_state());
    EXPECT_NE(settings_file(), saved_once);
    EXPECT_EQ(app->saved_settings().echo_cancellation, echo);
}

TEST_F(AppSettings, EscapeInTheFrameOfDiscardDiscardsAndStaysOpen) {
    app->open_settings(SettingsSection::Notifications);
    press("ajuste-avisar-llamadas");
    ASSERT_NE(app->settings().notify_calls, app->saved_settings().notify_calls);
    press("descartar-ajustes", {key(GLFW_KEY_ESCAPE)});
    EXPECT_TRUE(app->settings_state());
    EXPECT_EQ(app->settings().notify_calls, app->saved_settings().notify_calls);
}

TEST_F(AppSettings, TheRoomOpensItAndLeavingTheCallClosesIt) {
    ScriptedRoom room;
    RoomScreenState* state = room.state.get();
    app->room_slot_for_testing() = RoomSlotInRoom{std::move(room.state)};
    frame();
    // "Edit profile" on the own member card.
    state->settings_request = true;
    frame();
    ASSERT_TRUE(app->settings_state());
    EXPECT_EQ(app->settings_state()->current, SettingsSection::Profile);
    ASSERT_TRUE(app->settings_state()->call_card);
    frame();
    EXPECT_TRUE(drawn_control("volver-a-la-llamada"));
    EXPECT_FALSE(state->settings_request);

    app->settings().notify_friends = !app->settings().notify_friends;
    app->leave_room(*context, std::monostate{});
    EXPECT_FALSE(app->settings_state());
    EXPECT_EQ(app->saved_settings().notify_friends, app->settings().notify_friends);
}

TEST_F(AppSettings, ANarrowWindowShowsTheCardAndAClickOutsideCloses) {
    ImGui::GetIO().DisplaySize = ImVec2(600, 700);
    app->open_settings(SettingsSection::Profile);
    frame();
    frame();
    EXPECT_TRUE(drawn_control("inicio-voz-y-audio"));
    // The strip the card leaves at the side.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(3, 350);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    EXPECT_FALSE(app->settings_state());
}

}  // namespace
}  // namespace tolvenar::shell
