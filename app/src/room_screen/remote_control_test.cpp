/*
 * Exercises remote control and screen sharing through the room's own entry points: host events go
 * in by handle_room_event, polling happens in room_frame_update, and results are read from a
 * recording injector, sent messages, toasts and cues. ControlledRoom prepares a share that is
 * already under control, so a test begins with the first input. The later tests cover how a share
 * starts, ends and is chosen, with fakes that report when they are destroyed.
 */
#include "room_screen/remote_control.h"

#include "room_screen/camera_controls.h"
#include "room_screen/frame_driver.h"
#include "room_screen/room_events.h"
#include "room_screen/room_test_support.h"

#include <gtest/gtest.h>

namespace tolvenar::room_screen {
namespace {

using testing::ScriptedRoom;
namespace host = wire::host;
using platform::KeyRecord;
using platform::MouseRecord;

// Sharing a screen (or a window), with Luis (3) allowed and in control.
struct ControlledRoom : ScriptedRoom {
    // The share, its target and the acceptance must be in place before the Controller event, or
    // on_controller would refuse member 3 or start no injection. Slot 2 is the own one.
    explicit ControlledRoom(CaptureTarget target = ScreenTarget{1}) {
        state->screen_share_stop = std::make_unique<testing::FakeShare>();
        state->share_target = target;
        state->share_services.target_rect = [](const CaptureTarget&) { return TargetRect{0, 0, 1920, 1080}; };
        state->accepted_controller = 3;
        handle_room_event(*state, host::Controller{2, 3});
        // Drops the toast and messages left by the setup, so that tests see only what they cause.
        state->toasts.items.clear();
        sent();
    }
    void input(wire::RemoteInput in, std::uint16_t from = 3) { handle_room_event(*state, host::ControlInput{from, std::move(in)}); }
    // Empties the log as it reads it, so each call returns only the records since the last one.
    std::vector<platform::InputRecord> records() { return std::exchange(injector->records, {}); }
};

TEST(BeingControlled, InputBecomesDesktopRecords) {
    ControlledRoom room;
    room.input(wire::remote::Move{0, 0});
    room.input(wire::remote::Move{65535, 65535});
    room.input(wire::remote::Button{wire::MouseButton::Left, true});
    // A second press without a release: both go in, yet the single release must leave held_buttons
    // empty.
    room.input(wire::remote::Button{wire::MouseButton::Left, true});
    room.input(wire::remote::Button{wire::MouseButton::Left, false});
    room.input(wire::remote::Wheel{-120});
    room.input(wire::remote::Key{0x25, true});
    room.input(wire::remote::Key{0x41, true});
    constexpr auto ABS = platform::MOUSE_MOVE | platform::MOUSE_ABSOLUTE | platform::MOUSE_VIRTUAL_DESK;
    // The far corner must reach exactly 65535. The left arrow, 0x25, carries the extended flag
    // while the letter, 0x41, has none.
    const std::vector<platform::InputRecord> expected = {
        MouseRecord{0, 0, 0, ABS},
        MouseRecord{65535, 65535, 0, ABS},
        MouseRecord{0, 0, 0, platform::MOUSE_LEFT_DOWN},
        MouseRecord{0, 0, 0, platform::MOUSE_LEFT_DOWN},
        MouseRecord{0, 0, 0, platform::MOUSE_LEFT_UP},
        MouseRecord{0, 0, -120, platform::MOUSE_WHEEL},
        KeyRecord{0x25, 0, platform::KEY_EXTENDED},
        KeyRecord{0x41, 0, 0},
    };
    EXPECT_EQ(room.records(), expected);
    EXPECT_TRUE(room.state->remote_input.held_buttons.empty());

    // é, then one character outside the basic plane: six records.
    room.input(wire::remote::Text{"\xC3\xA9\xF0\x9F\x98\x80"});
    const auto typed = room.records();
    ASSERT_EQ(typed.size(), 6u);
    // é takes records 0 and 1. U+1F600 takes the other four: index 2 presses its high half, index
    // 5 releases its low half.
    EXPECT_EQ(std::get<KeyRecord>(typed[2]).scan, 0xD83D);
    EXPECT_EQ(std::get<KeyRecord>(typed[5]).flags, platform::KEY_UNICODE | platform::KEY_UP);
    room.input(wire::remote::Text{std::string(100, 'a')});
    // 100 letters are cut to 64, each with a press and a release.
    EXPECT_EQ(room.records().size(), 128u);
    // U+0001, U+007F and U+0085 are all control characters, so no record results.
    room.input(wire::remote::Text{"\x01\x7f\xC2\x85"});
    EXPECT_TRUE(room.records().empty());

    // Anyone else, and after the share ends, is ignored.
    room.input(wire::remote::Key{0x41, true}, 1);
    EXPECT_TRUE(room.records().empty());
}

TEST(BeingControlled, MonitorsLeftOfThePrimaryStayInRange) {
    ControlledRoom room;
    room.injector->desktop = platform::VirtualDesktop{-1280, 0, 3200, 1080};
    // Set after the constructor, yet still used: the rectangle read ahead there is not stored, so
    // the first move asks again.
    room.state->share_services.target_rect = [](const CaptureTarget&) { return TargetRect{-1280, 0, 0, 1024}; };
    room.input(wire::remote::Move{0, 0});
    room.input(wire::remote::Move{65535, 65535});
    const auto records = room.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::get<MouseRecord>(records[0]).dx, 0);
    // The last pixel of the left monitor is 1279 pixels from the desktop's left edge, whose last
    // pixel is 3199. Dropping desk.left from the sum would give a negative value.
    EXPECT_EQ(std::get<MouseRecord>(records[1]).dx, 1279 * 65535 / 3199);
    room.state->share_services.target_rect = [](const CaptureTarget&) { return std::optional<TargetRect>(); };
    // Ages the stored rectangle; otherwise the move would still use the old one and produce a
    // record.
    room.state->remote_input.rect_at -= TARGET_RECT_FRESH;
    room.input(wire::remote::Move{5, 5});
    EXPECT_TRUE(room.records().empty()) << "a target that is gone";
}

TEST(BeingControlled, AFastPointerAsksWhereTheTargetIsOnlyNowAndThen) {
    ControlledRoom room;
    int asked = 0;
    TargetRect where{0, 0, 1920, 1080};
    // Replacing the service here leaves the constructor's read-ahead out of the count.
    room.state->share_services.target_rect = [&](const CaptureTarget&) {
        ++asked;
        return where;
    };
    for (std::uint16_t i = 0; i < 200; ++i) room.input(wire::remote::Move{i, i});
    // One query serves all 200 moves, provided they run within TARGET_RECT_FRESH.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(room.records().size(), 200u);
    // A window moved meanwhile is found where it went once the rectangle is old.
    where = TargetRect{100, 0, 2020, 1080};
    room.state->remote_input.rect_at -= TARGET_RECT_FRESH;
    room.input(wire::remote::Move{0, 0});
    EXPECT_EQ(asked, 2);
    // With the old rectangle this move would land at 0; the new left edge of 100 shifts it right.
    EXPECT_GT(std::get<MouseRecord>(room.records().at(0)).dx, 0);
}

TEST(BeingControlled, AControllerNobodyAllowedIsRefused) {
    // A plain ScriptedRoom, because accepted_controller has to be empty: that is the case in which
    // the refusal is also sent to the host.
    ScriptedRoom room;
    room.state->screen_share_stop = std::make_unique<testing::FakeShare>();
    room.state->share_target = ScreenTarget{1};
    handle_room_event(*room.state, host::Controller{2, 1});
    EXPECT_FALSE(room.state->controlled_by);
    const auto grants = room.sent_of<wire::guest::GrantControl>();
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_FALSE(grants[0].viewer);
    // The refused member's input is dropped too, since controlled_by was never set.
    handle_room_event(*room.state, host::ControlInput{1, wire::remote::Key{0x41, true}});
    EXPECT_TRUE(room.injector->records.empty());
}

TEST(BeingControlled, TheTakeBackChordReleasesEverything) {
    ControlledRoom room;
    // Ctrl and Alt as the injector reports them, not as controller input. The chord is polled once
    // a frame and needs Esc as well.
    room.injector->down = {0x11, 0x12};
    room_frame_update(*room.state);
    EXPECT_TRUE(room.state->controlled_by) << "Esc is not down";
    room.input(wire::remote::Key{0x10, true});
    // Discards the press, leaving only the release to compare below.
    room.records();
    room.injector->down.insert(0x1B);
    room_frame_update(*room.state);
    EXPECT_FALSE(room.state->controlled_by);
    EXPECT_EQ(room.records(), (std::vector<platform::InputRecord>{KeyRecord{0x10, 0, platform::KEY_UP}}));
    EXPECT_EQ(room.sent_of<wire::guest::GrantControl>().size(), 1u);
    EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"Your screen is yours again"});
}

TEST(BeingControlled, AControllerWhoLeavesLeavesNothingHeld) {
    ControlledRoom room;
    room.input(wire::remote::Key{0x11, true});
    room.input(wire::remote::Button{wire::MouseButton::Right, true});
    room.records();
    handle_room_event(*room.state, host::PeerLeft{3});
    // Buttons come up before keys, whatever order they were pressed in.
    const std::vector<platform::InputRecord> released = {MouseRecord{0, 0, 0, platform::MOUSE_RIGHT_UP},
                                                         KeyRecord{0x11, 0, platform::KEY_UP}};
    EXPECT_EQ(room.records(), released);
    room.input(wire::remote::Key{0x41, true});
    EXPECT_TRUE(room.records().empty()) << "injection stopped";
}

TEST(BeingControlled, ServerChordsAndForeignWindowsAreRefused) {
    // Ctrl+Alt with Backspace or a function key never goes in; the
    // modifiers still come up.
    ControlledRoom room;
    // Ctrl and Alt are held here by injection alone, which is enough for the chord. 0x70 and 0x7B
    // are both ends of the function key range; 0x41 lies outside it and goes in.
    for (std::uint16_t key : {0x11, 0x12, 0x08, 0x70, 0x7B, 0x41}) room.input(wire::remote::Key{key, true});
    // The press of 0x08 was refused, yet its release goes in, because a screen share always allows
    // the keyboard.
    for (std::uint16_t key : {0x08, 0x12, 0x11}) room.input(wire::remote::Key{key, false});
    const std::vector<platform::InputRecord> sent = {
        KeyRecord{0x11, 0, 0},  KeyRecord{0x12, 0, 0}, KeyRecord{0x41, 0, 0},
        KeyRecord{0x08, 0, platform::KEY_UP}, KeyRecord{0x12, 0, platform::KEY_UP}, KeyRecord{0x11, 0, platform::KEY_UP}};
    EXPECT_EQ(room.records(), sent);

    // A window share: the keyboard only while that window is active, and
    // never the system keys.
    ControlledRoom window(WindowTarget{77});
    window.injector->active = 77;
    window.input(wire::remote::Key{0x41, true});
    // Refused although the shared window is active: a window share never passes the system keys.
    window.input(wire::remote::Key{0x5B, true});
    window.injector->active = 12;
    window.input(wire::remote::Key{0x42, true});
    window.input(wire::remote::Text{"x"});
    window.input(wire::remote::Key{0x41, false});  // held: still released
    // Mouse buttons don't depend on the active window, so this goes in while another one is in
    // front.
    window.input(wire::remote::Button{wire::MouseButton::Left, true});
    const std::vector<platform::InputRecord> window_sent = {KeyRecord{0x41, 0, 0}, KeyRecord{0x41, 0, platform::KEY_UP},
                                                            MouseRecord{0, 0, 0, platform::MOUSE_LEFT_DOWN}};
    EXPECT_EQ(window.records(), window_sent);
}

TEST(ShareControls, StoppingEndsControlAndDropsTheShareOffThisThread) {
    ControlledRoom room;
    auto drop = std::make_shared<testing::ShareDrop>();
    // Replaces the fixture's share with one that records its own destruction and the thread it
    // happened on.
    room.state->screen_share_stop = std::make_unique<testing::FakeShare>(drop);
    room.input(wire::remote::Key{0x10, true});
    room.records();
    stop_screen_share(*room.state);
    EXPECT_EQ(room.records(), (std::vector<platform::InputRecord>{KeyRecord{0x10, 0, platform::KEY_UP}}));
    EXPECT_FALSE(room.state->controlled_by);
    EXPECT_FALSE(room.state->accepted_controller);
    EXPECT_EQ(room.sent_of<wire::guest::StopShare>().size(), 1u);
    EXPECT_EQ(room.cues(), std::vector<std::uint8_t>{7});
    // The drop happens on another thread, so the test has to wait before it reads the name. Of the
    // 18 characters, "dejar-de-compar" remains.
    ASSERT_TRUE(drop->wait());
    EXPECT_EQ(drop->thread_name, std::string("dejar-de-compartir").substr(0, 15)) << "the system keeps 15 characters";

    // Nothing shared: no message and no cue.
    stop_screen_share(*room.state);
    EXPECT_TRUE(room.sent().empty());
    EXPECT_TRUE(room.cues().empty());
}

TEST(ShareControls, AStartOutcomeNobodyWaitsForStopsItsShare) {
    auto drop = std::make_shared<testing::ShareDrop>();
    auto [tx, rx] = task::make_oneshot<ShareStartOutcome>();
    {
        ScriptedRoom room;
        room.state->pending_share = PendingShare{ScreenTarget{1}, std::move(rx), "Pantalla 1"};
        stop_screen_share(*room.state);
        EXPECT_FALSE(room.state->pending_share);
        EXPECT_TRUE(room.sent().empty());
    }
    ShareServices services;
    services.start = [drop](ShareRequest) { return ShareStartOutcome(StartedShare{std::make_unique<testing::FakeShare>(drop), {}}); };
    // Called directly, so it runs on this thread. Its result has no receiver left, and the started
    // share must be destroyed, not leaked.
    share_start_worker(ShareRequest{ScreenTarget{1}, "Pantalla 1"}, services, std::move(tx), nullptr);
    ASSERT_TRUE(drop->wait());
}

TEST(ShareControls, AFinishedStartBecomesTheShare) {
    ScriptedRoom room;
    auto [tx, rx] = task::make_oneshot<ShareStartOutcome>();
    room.state->pending_share = PendingShare{WindowTarget{5}, std::move(rx), "Editor"};
    // Polling an empty channel must leave the pending share alone.
    room_frame_update(*room.state);
    EXPECT_TRUE(room.state->pending_share) << "nothing yet";
    // The string reports why there is no sound; the share itself still starts.
    ASSERT_TRUE(tx.send(StartedShare{std::make_unique<testing::FakeShare>(), std::string("no sink")}));
    room_frame_update(*room.state);
    ASSERT_TRUE(room.state->screen_share_stop);
    EXPECT_EQ(room.state->own_share_title, "Editor");
    EXPECT_EQ(room.sent_of<wire::guest::StartShare>().size(), 1u);
    EXPECT_EQ(room.toast_texts(), std::vector<std::string>{"You are sharing without sound: no sink"});

    auto [gone_tx, gone_rx] = task::make_oneshot<ShareStartOutcome>();
    room.state->pending_share = PendingShare{ScreenTarget{1}, std::move(gone_rx), "Pantalla 1"};
    // Dropping the sender without a result stands for a worker that died; the next frame must
    // report this instead of waiting forever.
    gone_tx.reset();
    room_frame_update(*room.state);
    EXPECT_EQ(room.toast_texts().back(), "Could not share: screen capture ended unexpectedly");

    // A closed window ends the share.
    auto* share = static_cast<testing::FakeShare*>(room.state->screen_share_stop.get());
    share->ended->store(true);
    room_frame_update(*room.state);
    EXPECT_FALSE(room.state->screen_share_stop);
    EXPECT_EQ(room.toast_texts().back(), "Sharing stopped because the window was closed");
}

TEST(ShareControls, TheDialogChoosesTheFirstScreen) {
    ScriptedRoom room;
    testing::sources_read_at_once(room.state->share_services,
                                  {{"Editor", WindowTarget{4}}, {"\tPantalla 1", ScreenTarget{1}}});
    open_share_dialog(*room.state);
    // It opens once its sources are read, not before.
    EXPECT_FALSE(room.state->share_dialog.open);
    // The sources are picked up by this step, which then opens the dialog.
    share_dialog_step(*room.state);
    EXPECT_TRUE(room.state->share_dialog.open);
    EXPECT_TRUE(room.state->share_dialog.found_screen);
    // The window comes first in the list, so the first screen is at index 1.
    EXPECT_EQ(room.state->share_dialog.selected, 1u);
    // No screen this time: found_screen must not carry over from the earlier opening.
    testing::sources_read_at_once(room.state->share_services, {{"Editor", WindowTarget{4}}});
    open_share_dialog(*room.state);
    share_dialog_step(*room.state);
    EXPECT_FALSE(room.state->share_dialog.found_screen);
    EXPECT_EQ(room.state->share_dialog.selected, 1u);
}

}  // namespace
}  // namespace tolvenar::room_screen
