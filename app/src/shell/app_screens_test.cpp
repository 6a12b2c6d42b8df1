// The interface pass in a room, without a window: the layout it picks, the
// records it keeps, the dropped files and the requests it carries out.
#include "shell/app.h"

#include "links/test_support.h"
#include "platform/temp_home_for_tests.h"
#include "room_screen/room_test_support.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <thread>

namespace tolvenar::shell {
namespace {

using room_screen::RoomLayout;
using room_screen::testing::Role;
using room_screen::testing::ScriptedRoom;

class RoomScreen : public tolvenar::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        static ImFontAtlas atlas;  // the fonts are built once
        ImGui::CreateContext(&atlas);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1180, 760);
        io.DeltaTime = 1.f / 60.f;
        AppOptions options;
        options.data_dir = data_folder();
        options.link_listener_start = links::testing::held_back_listener();
        options.check_download_page = false;
        options.start_update = [](std::shared_ptr<UpdateOutcomeChannel> channel, auto) {
            std::lock_guard lock(channel->mutex);
            channel->outcome = UpdateOutcome{};
            return true;
        };
        app = std::make_unique<App>(gui::CreationContext{context, nullptr}, std::move(options));
        app->settings().name = "Ana";  // the home layout, not the welcome screen
        // Past the loading screen.
        std::this_thread::sleep_for(LOADING_MINIMUM);
        frame();
        ASSERT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
    }
    void TearDown() override {
        app.reset();
        ImGui::DestroyContext();
        TempHome::TearDown();
    }
    // Puts the scripted room in the App; the room object keeps its recorders.
    room_screen::RoomScreenState& enter(ScriptedRoom& room) {
        room_screen::RoomScreenState& state = *room.state;
        app->room_slot_for_testing() = RoomSlotInRoom{std::move(room.state)};
        return state;
    }
    void frame(float width = 1180) {
        ImGui::GetIO().DisplaySize = ImVec2(width, 760);
        ImGui::NewFrame();
        gui::GuiFrame f{*context, nullptr, false, true, 0, events, {}, {}, {}};
        app->frame_logic(f);
        app->frame_ui(f);
        ImGui::Render();
        events.clear();
    }

    std::shared_ptr<gui::GuiContext> context = std::make_shared<gui::GuiContext>([] {});
    std::vector<gui::InputEvent> events;
    std::unique_ptr<App> app;
};

gui::Picture picture(int width, int height, std::uint8_t red) {
    return gui::Picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, red)};
}

TEST_F(RoomScreen, HomeAndRoomLayoutsSwitchAtTheirWidths) {
    frame(899);
    ASSERT_FALSE(app->last_layout().room);
    EXPECT_FALSE(app->last_layout().navigation_wide);
    frame(1120);
    EXPECT_TRUE(app->last_layout().navigation_wide);
    EXPECT_TRUE(app->last_layout().right_panel);

    ScriptedRoom room;
    room_screen::RoomScreenState& state = enter(room);
    frame(639);
    EXPECT_EQ(app->last_layout().room, RoomLayout::Narrow);
    EXPECT_EQ(state.drawn_layout, RoomLayout::Narrow);
    frame(640);
    EXPECT_EQ(app->last_layout().room, RoomLayout::Wide);
    EXPECT_TRUE(app->last_layout().find(PanelRole::People));
    state.chat_open = true;
    frame(1039);
    EXPECT_FALSE(app->last_layout().find(PanelRole::People));
    EXPECT_TRUE(app->last_layout().find(PanelRole::Chat));
    frame(1040);
    EXPECT_TRUE(app->last_layout().find(PanelRole::People));
    // A camera is focused while its picture is there; the room driver
    // drops the focus of one that has none.
    state.camera_textures.emplace(
        3, room_screen::CameraPicture{gui::Texture::from_picture(picture(4, 4, 1)), state.now()});
    state.stage_focus = room_screen::StageFocus::camera(3);
    frame(500);
    EXPECT_EQ(app->last_layout().room, RoomLayout::Focused);
    ASSERT_TRUE(state.notice_anchor);
    EXPECT_TRUE(state.notice_anchor->bell);

    // Over the focused view only the request prompts show; an open dialog
    // waits for the view to end.
    settings_store::UserId knocker{};
    knocker[0] = 4;
    // Received now: the social pump lets older knocks go.
    app->social().incoming_knocks = {{"Dani", knocker, std::chrono::steady_clock::now()}};
    state.leave_prompt = true;
    auto drawn = [](const char* name) {
        const ImGuiWindow* window = ImGui::FindWindowByName(name);
        return window && window->Active;
    };
    frame(500);
    EXPECT_TRUE(drawn("##peticiones-sala"));
    EXPECT_FALSE(drawn("##salir-de-la-sala"));
    EXPECT_TRUE(state.leave_prompt);
    state.stage_focus = room_screen::StageFocus::none();
    frame(500);
    EXPECT_TRUE(drawn("##salir-de-la-sala"));
}

TEST_F(RoomScreen, EachDroppedFileGoesOnItsOwn) {
    ScriptedRoom room;
    const auto repaint = room.repaint;
    room_screen::RoomScreenState& state = enter(room);
    // Pictures by extension wait in the composer; the other paths are read
    // as files, and these paths do not exist.
    events.push_back(gui::DropEvent{{"/home/ana/Photo.PNG", "/home/ana/notes.txt", "", "/home/ana/b.jpeg"}});
    events.push_back(gui::DropEvent{{"/home/ana/folder", "/home/ana/.png"}});
    frame();
    EXPECT_EQ(state.pending_pictures.size(), 2u);
    auto failures = [&](std::string_view prefix) {
        return std::count_if(state.toasts.items.begin(), state.toasts.items.end(),
                             [&](const auto& toast) { return toast.text.starts_with(prefix); });
    };
    // The workers report; the missing pictures leave the composer again.
    auto settled = [&] { return state.pending_pictures.empty() && failures("The file could not be sent: ") > 0; };
    while (!settled()) {
        repaint->take();
        frame();
        if (settled()) break;
        ASSERT_TRUE(repaint->wait_for(1));
    }
    EXPECT_EQ(failures("The image could not be sent: "), 1);
    // Outside a room a drop goes nowhere.
    app->room_slot_for_testing() = RoomSlotNone{};
    events.push_back(gui::DropEvent{{"/home/ana/Photo.PNG"}});
    frame();
}

TEST_F(RoomScreen, VideoFramesReplaceTheirTexturesInPlace) {
    ScriptedRoom room;
    const auto uploads = room.uploads;
    room_screen::RoomScreenState& state = enter(room);
    auto deliver = [&](std::uint16_t slot, bool camera, gui::Picture p) {
        std::lock_guard lock(state.video_frames->mutex);
        state.video_frames->frames[room_screen::StreamKey{slot, camera}] = std::move(p);
    };
    deliver(3, true, picture(4, 2, 1));
    deliver(9, true, picture(4, 2, 1));   // nobody in slot 9
    deliver(3, false, picture(8, 8, 1));  // a screen nobody watches
    frame();
    EXPECT_EQ(*uploads, std::vector<std::string>{"camara-3"});
    EXPECT_TRUE(state.screen_textures.empty());
    EXPECT_TRUE(state.video_frames->frames.empty());

    room.clock->advance(std::chrono::seconds(2));
    state.watched_screens = {3};
    deliver(3, true, picture(6, 4, 2));
    deliver(3, false, picture(8, 8, 1));
    frame();
    deliver(3, false, picture(16, 9, 1));
    frame();
    EXPECT_EQ(*uploads, (std::vector<std::string>{"camara-3", "transmision-3"}));
    EXPECT_EQ(state.camera_textures.at(3).texture.width(), 6);
    EXPECT_EQ(state.camera_textures.at(3).arrived, room.clock->steady_now());
    EXPECT_EQ(state.screen_textures.at(3).width(), 16);
    EXPECT_EQ(state.screen_textures.at(3).name(), "transmision-3");
}

TEST_F(RoomScreen, FriendListsAreRebuiltAndRequestsEmptiedEveryFrame) {
    auto id = [](std::uint8_t n) {
        settings_store::UserId v{};
        v[0] = n;
        return v;
    };
    app->settings().friends = {{id(1), "Ana", settings_store::FriendState::Mutual},
                               {id(2), "Bea", settings_store::FriendState::Mutual},
                               {id(3), "Carla", settings_store::FriendState::Sent}};
    // Received now: the social pump lets older profiles and knocks go.
    const auto now = std::chrono::steady_clock::now();
    app->social().friend_profiles[id(1)] = social::ReceivedProfile{{}, now};
    app->social().friend_profiles[id(3)] = social::ReceivedProfile{{}, now};
    app->social().incoming_knocks = {{"Dani", id(4), now}, {"Eva", id(5), now}};
    ScriptedRoom room;
    room_screen::RoomScreenState& state = enter(room);
    frame();
    EXPECT_EQ(state.invitable_friends, (std::vector<room_screen::FriendEntry>{{id(1), "Ana"}}));
    EXPECT_EQ(state.knocks, (std::vector<room_screen::FriendEntry>{{id(4), "Dani"}, {id(5), "Eva"}}));

    // A guest has no link of its own: the accepted knock is a refusal, and
    // both answers take the knocks away.
    state.knock_answers = {{"Dani", id(4), true}, {"Eva", id(5), false}};
    state.invites_to_send = {{id(1), "Ana"}};
    frame();
    EXPECT_TRUE(state.knock_answers.empty());
    EXPECT_TRUE(state.invites_to_send.empty());
    EXPECT_TRUE(app->social().incoming_knocks.empty());
    frame();
    EXPECT_TRUE(state.knocks.empty());
}

TEST_F(RoomScreen, BackButtonClosesTheInviteDialogThenTheChatThenTheScreens) {
    ScriptedRoom room;
    room_screen::RoomScreenState& state = enter(room);
    state.invite_text = "tolvenar://sala/x";
    state.narrow_chat_open = true;
    state.watched_screens = {3};
    // The pointer's back button, as the shell records it.
    auto back = [&] {
        events = {gui::PointerButtonEvent{10, 10, GLFW_MOUSE_BUTTON_4, true, 0}};
        frame(600);
        events.clear();
        frame(600);
    };
    back();
    EXPECT_FALSE(state.invite_text);
    EXPECT_TRUE(state.narrow_chat_open);
    back();
    EXPECT_FALSE(state.narrow_chat_open);
    EXPECT_EQ(state.watched_screens.size(), 1u);
    back();
    EXPECT_TRUE(state.watched_screens.empty());
}

TEST_F(RoomScreen, AudioSettingsReachTheEngineOnlyWhenChanged) {
    ScriptedRoom room;
    const auto commands = room.audio_commands;
    enter(room);
    auto configures = [&] {
        std::vector<audio::AudioSettings> seen;
        for (const auto& command : *commands)
            if (const auto* c = std::get_if<audio::Configure>(&command)) seen.push_back(c->settings);
        commands->clear();
        return seen;
    };
    app->apply_audio_settings();
    EXPECT_TRUE(configures().empty());

    app->settings().input_device = "pulse:microfono";
    app->settings().gate_db = -30;
    ImGui::GetIO().MouseDown[0] = true;  // a slider held: later
    frame();
    app->apply_audio_settings();
    EXPECT_TRUE(configures().empty());
    ImGui::GetIO().MouseDown[0] = false;
    frame();
    app->apply_audio_settings();
    const auto seen = configures();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].input_device, "pulse:microfono");
    EXPECT_EQ(seen[0].gate_db, -30);
    app->apply_audio_settings();
    EXPECT_TRUE(configures().empty());
}

}  // namespace
}  // namespace tolvenar::shell
