// The desktop integration through the application object: the shortcuts
// it applies at start and attaches to a call, pressed on a private X server
// while nothing of the program has the keyboard.
#include "shell/headless_test_support.h"

#include "call/harness_test_support.h"
#include "desktop/hotkeys.h"
#include "netlab/x_server.h"
#include "platform/spawn.h"
#include "settings_store/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tolvenar::shell {
namespace {

using namespace std::chrono_literals;

class DesktopApp : public testing::Headless {
protected:
    void SetUp() override {
        auto started = netlab::XServer::start();
        ASSERT_TRUE(started) << started.error().text;
        server.emplace(started.release_value());
        if (const char* display = std::getenv("DISPLAY")) old_display = display;
        // The shortcut thread opens its connection when a call is attached.
        ::setenv("DISPLAY", server->display().c_str(), 1);
        Headless::SetUp();
    }
    void TearDown() override {
        Headless::TearDown();
        if (old_display)
            ::setenv("DISPLAY", old_display->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    template <class Pred>
    bool frames_until(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (pred()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return pred();
    }
    RoomScreenState* room_state() {
        auto* in_room = std::get_if<RoomSlotInRoom>(&app->room_slot_for_testing());
        return in_room ? in_room->state.get() : nullptr;
    }
    void enter_hosted_room() {
        ASSERT_TRUE(frames_until([&] { return std::holds_alternative<RoomSlotNone>(app->room()); }));
        net::RelaySettings relay;
        relay.relay = net::NoRelay{};
        auto hosted = runtime.block_on(
            call::host_and_attach(std::nullopt, std::move(relay), false, wire::Profile{"Ana", std::nullopt}, {}));
        ASSERT_TRUE(hosted) << to_text(hosted.error());
        auto [tx, rx] = make_room_start_channel();
        ASSERT_TRUE(tx.try_send(call::OpenedCall(hosted.release_value())));
        app->set_room_start_for_testing(std::move(rx), false);
        ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
    }
    // Down for a few polling cycles, then up.
    void press(const std::vector<std::string>& keys) {
        std::vector<std::string> down{"env", server->display_variable(), "xdotool"}, up = down;
        for (const auto& key : keys) down.insert(down.end(), {"keydown", key});
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) up.insert(up.end(), {"keyup", *it});
        desktop::Hotkeys& hotkeys = desktop::hotkeys();
        ASSERT_EQ(platform::run_program(down)->exit_code, 0);
        ASSERT_TRUE(hotkeys.wait_for_cycles(hotkeys.cycles() + 3, 10s));
        ASSERT_EQ(platform::run_program(up)->exit_code, 0);
        ASSERT_TRUE(hotkeys.wait_for_cycles(hotkeys.cycles() + 2, 10s));
    }

    std::optional<netlab::XServer> server;
    std::optional<std::string> old_display;
    task::Runtime runtime{task::RuntimeOptions{}};
};

TEST_F(DesktopApp, TheSavedShortcutsMuteAndDeafenTheCallFromAnotherProgram) {
    settings_store::Stored stored;
    stored.name = "Ana";
    stored.hotkey_mute = settings_store::Hotkey{0x4D, true, false, false, false};
    stored.hotkey_deafen = settings_store::Hotkey{0x44, true, false, false, false};
    stored.push_to_talk = true;
    stored.hotkey_talk = settings_store::Hotkey{0x20, true, false, false, false};
    ASSERT_TRUE(settings_store::write_settings_file(stored, std::nullopt));
    make_app();
    ASSERT_NO_FATAL_FAILURE(enter_hosted_room());
    RoomScreenState& state = *room_state();

    // Attached at the call's start, with its badge and hint.
    EXPECT_EQ(state.audio_shared->talk_mode.load(), audio::PUSH_TO_TALK_RELEASED);
    EXPECT_TRUE(std::any_of(state.toasts.items.begin(), state.toasts.items.end(), [](const auto& toast) {
        return toast.text == "Push to talk is on: hold Ctrl + Space to talk.";
    }));
    EXPECT_EQ(talk_hotkey_text(), "Ctrl + Space");
    EXPECT_EQ(hotkey_text(app->settings().hotkey_mute), "Ctrl + M");

    press({"ctrl", "m"});
    ASSERT_TRUE(frames_until([&] { return state.muted; }));
    EXPECT_FALSE(state.deafened);

    // Deafen, then undeafen back to muted.
    press({"ctrl", "d"});
    ASSERT_TRUE(frames_until([&] { return state.deafened; }));
    press({"ctrl", "d"});
    ASSERT_TRUE(frames_until([&] { return !state.deafened; }));
    EXPECT_TRUE(state.muted);

    // Mute while deafened unmutes and undeafens.
    press({"ctrl", "d"});
    ASSERT_TRUE(frames_until([&] { return state.deafened; }));
    press({"ctrl", "m"});
    ASSERT_TRUE(frames_until([&] { return !state.deafened; }));
    EXPECT_FALSE(state.muted);

    // Push-to-talk drives the call's talk mode directly.
    std::vector<std::string> down{"env", server->display_variable(), "xdotool", "keydown", "ctrl", "keydown", "space"};
    ASSERT_EQ(platform::run_program(down)->exit_code, 0);
    desktop::Hotkeys& hotkeys = desktop::hotkeys();
    ASSERT_TRUE(hotkeys.wait_for_cycles(hotkeys.cycles() + 2, 10s));
    EXPECT_EQ(state.audio_shared->talk_mode.load(), audio::PUSH_TO_TALK_HELD);
    ASSERT_EQ(platform::run_program({"env", server->display_variable(), "xdotool", "keyup", "space", "keyup", "ctrl"})
                  ->exit_code,
              0);

    // Left: the thread stops polling and later presses are dropped.
    app->leave_room(*context, room_screen::LeaveQuiet{});
    frame();
    std::this_thread::sleep_for(50ms);  // a cycle under way ends
    const std::uint64_t reads = hotkeys.key_state_reads();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(hotkeys.key_state_reads(), reads);
}

}  // namespace
}  // namespace tolvenar::shell
