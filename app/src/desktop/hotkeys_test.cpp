// The shortcut thread against real key presses on a private X server.
#include "desktop/hotkeys.h"

#include "netlab/x_server.h"
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tolvenar::desktop {
namespace {

using namespace std::chrono_literals;
using settings_store::Stored;

// Letter codes equal the capital's ASCII value: 'M' is 0x4D.
constexpr std::uint16_t VK_M = 0x4D;
constexpr std::uint16_t VK_D = 0x44;
constexpr std::uint16_t VK_K = 0x4B;
constexpr std::uint16_t VK_SPACE = 0x20;

// Gives each test a private X server, a Hotkeys that reads it and a clock the test sets by hand.
// Polling runs in real time, but the push-to-talk release delay passes only when a test stores a
// new now.
class HotkeysOnX : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = netlab::XServer::start();
        ASSERT_TRUE(started) << started.error().text;
        server.emplace(started.release_value());
        // The clock can be read on the polling thread while a test changes it, hence the atomic.
        hotkeys = std::make_unique<Hotkeys>(server->display(), [this] { return now.load(); });
    }
    // Hotkeys goes first, while the server it reads and the now its clock loads still exist.
    void TearDown() override { hotkeys.reset(); }

    // The display variable is set through env for this one child, leaving the test process's own
    // environment as it was. A failed ASSERT ends only this helper, not the test that called it.
    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), {"env", server->display_variable(), "xdotool"});
        auto ran = platform::run_program(args);
        ASSERT_TRUE(ran) << ran.error().text;
        ASSERT_EQ(ran->exit_code, 0);
    }
    // Whole cycles that read the key state after the last xdotool returned.
    void settle(std::uint64_t cycles = 2) {
        // With the default of two, the first cycle may already have been under way when the keys
        // changed; the second began afterwards.
        ASSERT_TRUE(hotkeys->wait_for_cycles(hotkeys->cycles() + cycles, 10s));
    }
    // Down for a few cycles, then up: polling misses a key that is down for
    // less than one cycle.
    void tap(const std::vector<std::string>& keys) {
        // For ctrl and m the runs are "keydown ctrl keydown m" and "keyup m keyup ctrl", so the
        // modifier surrounds the key at both ends.
        std::vector<std::string> press, release;
        for (const auto& key : keys) press.insert(press.end(), {"keydown", key});
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) release.insert(release.end(), {"keyup", *it});
        xdotool(press);
        settle(3);
        xdotool(release);
        settle();
    }
    // Cycles advance only with a call attached or a capture running, so a test must do one of
    // these before it settles.
    void attach() {
        call = std::make_shared<audio::AudioShared>();
        hotkeys->attach_call(call);
    }

    std::optional<netlab::XServer> server;
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point{} + 1h};
    std::unique_ptr<Hotkeys> hotkeys;
    std::shared_ptr<audio::AudioShared> call;
};

TEST_F(HotkeysOnX, AHeldChordQueuesOnePressAndAnExtraModifierNone) {
    Stored settings;
    // After the key code, the first flag is Ctrl and the second Shift.
    settings.hotkey_mute = Hotkey{VK_M, true, false, false, false};
    settings.hotkey_deafen = Hotkey{VK_D, true, false, false, false};
    hotkeys->apply_settings(settings);
    attach();
    settle();

    // About a second of cycles with the chord down.
    xdotool({"keydown", "ctrl", "keydown", "m"});
    // 66 cycles of 15 ms make 990 ms; queuing once per cycle would give dozens of presses instead
    // of one.
    settle(66);
    xdotool({"keyup", "m", "keyup", "ctrl"});
    settle();
    EXPECT_EQ(hotkeys->take_presses(), std::vector{HotkeyAction::ToggleMute});

    // Pressed again after the release: one more.
    tap({"ctrl", "m"});
    tap({"ctrl", "d"});
    // The earlier take emptied the queue, so only the two taps since then appear, in the order
    // they were made.
    EXPECT_EQ(hotkeys->take_presses(), (std::vector{HotkeyAction::ToggleMute, HotkeyAction::ToggleDeafen}));

    struct Row {
        const char* name;
        std::vector<std::string> down;
    };
    // Mute and deafen want exactly their modifiers: Ctrl + Shift + M has one too many for Ctrl +
    // M, and M alone lacks one.
    for (const Row& row : {Row{"extra shift", {"ctrl", "shift", "m"}}, Row{"m alone", {"m"}}}) {
        SCOPED_TRACE(row.name);
        tap(row.down);
        EXPECT_TRUE(hotkeys->take_presses().empty());
    }
}

TEST_F(HotkeysOnX, ATapAsShortAsOnePeriodCountsOnce) {
    Stored settings;
    settings.hotkey_mute = Hotkey{VK_M, true, true, false, false};
    hotkeys->apply_settings(settings);
    attach();
    settle();
    // One xdotool run a tap, as a hand gives it: the chord's keys go down one
    // after another, stay down for the tap and come up in reverse. The
    // shortest is shorter than a period, as any tap is to a thread the
    // machine did not run for a while.
    for (const char* hold : {"0.002", "0.015", "0.02", "0.05", "0.08", "0.3"}) {
        SCOPED_TRACE(hold);
        // One run holds the whole tap, so starting a second process adds nothing to the hold. The
        // holds go from 2 ms, well under a 15 ms period, to 300 ms, about 20 periods.
        xdotool({"keydown", "ctrl", "keydown", "shift", "keydown", "m", "sleep", hold, "keyup", "m", "keyup", "shift",
                 "keyup", "ctrl"});
        settle(3);
        // Taking the presses in each round keeps a late or doubled press from being counted for
        // the next hold.
        EXPECT_EQ(hotkeys->take_presses(), std::vector{HotkeyAction::ToggleMute});
    }
}

TEST_F(HotkeysOnX, PushToTalkIgnoresExtraModifiersAndHoldsOnAfterTheRelease) {
    Stored settings;
    settings.push_to_talk = true;
    settings.hotkey_talk = Hotkey{VK_SPACE, true, false, false, false};
    hotkeys->apply_settings(settings);
    ASSERT_EQ(hotkeys->talk_hotkey(), settings.hotkey_talk);
    attach();
    // There is no settle before this check: the mode must be right as soon as attach_call returns,
    // not a cycle later.
    EXPECT_EQ(call->talk_mode.load(), audio::PUSH_TO_TALK_RELEASED);

    // Shift is not part of Ctrl + Space; the talk shortcut accepts it, while the toggles would
    // not.
    xdotool({"keydown", "shift", "keydown", "ctrl", "keydown", "space"});
    settle();
    EXPECT_EQ(call->talk_mode.load(), audio::PUSH_TO_TALK_HELD);
    const auto held_at = now.load();
    xdotool({"keyup", "space", "keyup", "ctrl", "keyup", "shift"});
    // The test's clock stands still, so the mode stays held however many real cycles pass.
    settle(3);
    EXPECT_EQ(call->talk_mode.load(), audio::PUSH_TO_TALK_HELD);
    // Still held at 150 ms and released by 250 ms: the two steps bracket the release delay without
    // waiting for it.
    now = held_at + 150ms;
    settle();
    EXPECT_EQ(call->talk_mode.load(), audio::PUSH_TO_TALK_HELD);
    now = held_at + 250ms;
    settle();
    EXPECT_EQ(call->talk_mode.load(), audio::PUSH_TO_TALK_RELEASED);
    EXPECT_TRUE(hotkeys->take_presses().empty());

    // Off: voice activation, and no shortcut to show.
    settings.push_to_talk = false;
    // Checked again without a settle: apply_settings itself must update the attached call's mode.
    hotkeys->apply_settings(settings);
    EXPECT_EQ(call->talk_mode.load(), audio::VOICE_ACTIVATION);
    EXPECT_FALSE(hotkeys->talk_hotkey());
}

TEST_F(HotkeysOnX, WithoutACallNothingIsReadAndAttachingWakesTheThreadAtOnce) {
    Stored settings;
    settings.hotkey_mute = Hotkey{VK_M, true, false, false, false};
    hotkeys->apply_settings(settings);
    const std::uint64_t reads = hotkeys->key_state_reads(), cycles = hotkeys->cycles();
    // Two seconds would hold about 133 periods of 15 ms, so a thread that went on polling would
    // show in both counters.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(hotkeys->key_state_reads(), reads);
    EXPECT_EQ(hotkeys->cycles(), cycles);
    // A press with no call queues nothing either.
    xdotool({"keydown", "ctrl", "keydown", "m"});
    std::this_thread::sleep_for(100ms);
    xdotool({"keyup", "m", "keyup", "ctrl"});

    attach();
    // The count taken before the sleep still holds, since it was just shown not to move, so one
    // more cycle proves the wake-up.
    EXPECT_TRUE(hotkeys->wait_for_cycles(cycles + 1, 2s));
    EXPECT_GT(hotkeys->key_state_reads(), reads);
    hotkeys->attach_call(nullptr);
    EXPECT_TRUE(hotkeys->take_presses().empty());
}

TEST_F(HotkeysOnX, ACaptureSkipsLoneModifiersEscCancelsAndTheLowestNewCodeWins) {
    Stored settings;
    // The same chord that is recorded below, so a recording press that leaked through would queue
    // a mute.
    settings.hotkey_mute = Hotkey{VK_K, true, false, false, false};
    hotkeys->apply_settings(settings);
    attach();
    hotkeys->start_capture();
    settle();
    xdotool({"keydown", "ctrl"});
    settle();
    // Taking the result leaves NothingYet behind, and the capture goes on: Ctrl stays down and
    // joins the K pressed next.
    EXPECT_EQ(hotkeys->take_captured().kind, CapturedShortcut::Kind::NothingYet);
    xdotool({"keydown", "k"});
    settle();
    EXPECT_EQ(hotkeys->take_captured(),
              (CapturedShortcut{CapturedShortcut::Kind::Captured, Hotkey{VK_K, true, false, false, false}}));
    xdotool({"keyup", "k", "keyup", "ctrl"});
    settle();
    // The recording press did not toggle the mute shortcut it equals.
    EXPECT_TRUE(hotkeys->take_presses().empty());

    hotkeys->start_capture();
    settle();
    tap({"Escape"});
    EXPECT_EQ(hotkeys->take_captured().kind, CapturedShortcut::Kind::Cancelled);

    // Stopped: nothing is captured.
    hotkeys->start_capture();
    hotkeys->stop_capture();
    // The attached call keeps the cycles going, so tap can settle although the capture has
    // stopped.
    tap({"z"});
    EXPECT_EQ(hotkeys->take_captured().kind, CapturedShortcut::Kind::NothingYet);
}

TEST(HotkeyDisplayText, ModifiersInOrderThenTheKeysName) {
    // A key without a name shows its code as two hex digits, so 0x07 keeps its leading zero.
    struct Row {
        const char* name;
        Hotkey hotkey;
        const char* text;
    };
    for (const Row& row : {
             Row{"letter", {VK_M, true, false, false, false}, "Ctrl + M"},
             Row{"all four", {0x78, true, true, true, true}, "Ctrl + Shift + Alt + Win + F9"},
             Row{"space", {VK_SPACE, false, false, false, false}, "Space"},
             Row{"middle button", {4, false, true, false, false}, "Shift + Middle mouse button"},
             Row{"extra button", {6, false, false, false, false}, "Mouse button 5"},
             Row{"no name", {0xFF, false, false, false, false}, "0xFF"},
             Row{"no name, one digit", {0x07, false, false, false, false}, "0x07"},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hotkey_display_text(row.hotkey), row.text);
    }
}

}  // namespace
}  // namespace tolvenar::desktop
