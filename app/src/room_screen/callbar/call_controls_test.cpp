/*
 * Drives the call controls through ScriptedRoom, a room with a clock the test moves, and checks
 * the state, cues, toasts and messages that presses leave. Some tests run each table row on a
 * fresh room, while the status line and back tests build up one room step by step, so their order
 * matters. Reading cues, sent messages or repaint requests also empties them, so a discarded read
 * clears what came before. The geometry tests need no room, and one test uses a real, stopped
 * sound server.
 */
#include "room_screen/callbar/call_controls.h"

#include "audio/sound_programs.h"
#include "audio/test_support.h"
#include "room_screen/call_panels.h"
#include "room_screen/callbar/call_bar.h"
#include "room_screen/room_test_support.h"

#include <signal.h>

#include <gtest/gtest.h>

namespace tolvenar::room_screen {
namespace {

using namespace std::chrono_literals;
using testing::Role;
using testing::ScriptedRoom;

enum class Press { Mic, Sound };

// One press and what it must leave: the flags, the state restored on
// undeafening, the cue and the voice the host hears.
struct Step {
    Press press;
    bool muted, deafened;
    std::uint8_t cue;
};

TEST(CallControls, MuteAndDeafenRules) {
    // Values that room.cues() reports. Either button plays 5 when it ends deafening, even if the
    // same press also opens the microphone.
    constexpr std::uint8_t MUTED = 2, UNMUTED = 3, DEAFENED = 4, UNDEAFENED = 5;
    struct Row {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"mute, unmute", {{Press::Mic, true, false, MUTED}, {Press::Mic, false, false, UNMUTED}}},
        {"mic while deafened clears both",
         {{Press::Sound, true, true, DEAFENED}, {Press::Mic, false, false, UNDEAFENED}}},
        {"deafen while unmuted comes back unmuted",
         {{Press::Sound, true, true, DEAFENED}, {Press::Sound, false, false, UNDEAFENED}}},
        {"deafen while muted stays muted",
         {{Press::Mic, true, false, MUTED}, {Press::Sound, true, true, DEAFENED}, {Press::Sound, true, false, UNDEAFENED}}},
        {"muted, deafened, mic unmutes at once",
         {{Press::Mic, true, false, MUTED}, {Press::Sound, true, true, DEAFENED}, {Press::Mic, false, false, UNDEAFENED},
          {Press::Sound, true, true, DEAFENED}, {Press::Sound, false, false, UNDEAFENED}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room;
        // Drops whatever the room's setup recorded, so that each step below can expect exactly one
        // cue and one Voice message.
        room.cues();
        room.sent();
        for (const Step& step : row.steps) {
            // Past the cue's throttle.
            room.clock->advance(1s);
            if (step.press == Press::Mic) click_microphone(*room.state);
            else click_deafen(*room.state);
            EXPECT_EQ(room.state->muted, step.muted);
            EXPECT_EQ(room.state->deafened, step.deafened);
            // The flags live twice, in the room state and as atomics in audio_shared, and a press
            // must change both alike.
            EXPECT_EQ(room.state->audio_shared->muted.load(), step.muted);
            EXPECT_EQ(room.state->audio_shared->deafened.load(), step.deafened);
            EXPECT_EQ(room.cues(), std::vector<std::uint8_t>{step.cue});
            const auto voices = room.sent_of<wire::guest::Voice>();
            // Stops the test here on a wrong count, since voices[0] is read next.
            ASSERT_EQ(voices.size(), 1u);
            EXPECT_EQ(voices[0].voice.muted, step.muted);
            EXPECT_EQ(voices[0].voice.deafened, step.deafened);
        }
    }
}

TEST(CallControls, WithoutACallTheVoiceStillChanges) {
    ScriptedRoom room(Role::NoCall);
    click_microphone(*room.state);
    EXPECT_TRUE(room.state->muted);
    click_deafen(*room.state);
    EXPECT_TRUE(room.state->deafened);
    // With no call there is no host to tell, yet both presses above still took effect locally.
    EXPECT_TRUE(room.sent().empty());
}

TEST(CallControls, LeaveAsksOnlyAHostWithCompany) {
    struct Row {
        const char* name;
        Role role;
        bool alone;
        bool prompt, leave_now;
    } rows[] = {
        {"host with guests", Role::Host, false, true, false},
        {"host alone", Role::Host, true, false, true},
        {"guest", Role::Guest, false, false, true},
        {"no call", Role::NoCall, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room(row.role);
        // Leaves only slot 2, so members.size() is 1 and the host has no company.
        if (row.alone) std::erase_if(room.state->members, [](const auto& m) { return m.first != 2; });
        RoomUiOutcome outcome;
        click_leave(*room.state, outcome);
        EXPECT_EQ(room.state->leave_prompt, row.prompt);
        EXPECT_EQ(outcome.leave_now, row.leave_now);
    }
    // Confirmed in the dialog: every frame from then on leaves.
    ScriptedRoom room(Role::Host);
    room.state->leave_requested = true;
    for (int frame = 0; frame < 2; ++frame) {
        // A new outcome each frame shows that leave_now is set again from leave_requested, which
        // the call must not use up.
        RoomUiOutcome outcome;
        keep_leave_confirmed(*room.state, outcome);
        EXPECT_TRUE(outcome.leave_now);
    }
}

TEST(CallControls, MusicNeedsAHostThatTakesIt) {
    const std::string old_host = "The host's Tolvenar is older and can't share music yet.";
    struct Row {
        const char* name;
        Role role;
        // 3 lies below the limit that host_minor_ge_6 tests and 14 above it. The host row passes
        // with 0 because hosting is enough, and the no-call row is refused even with 14.
        std::uint8_t host_minor;
        bool toast;
    } rows[] = {
        {"guest of an old host", Role::Guest, 3, true},
        {"guest of a new host", Role::Guest, 14, false},
        {"host", Role::Host, 0, false},
        {"no call", Role::NoCall, 14, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room(row.role, row.host_minor);
        click_music(*room.state);
        const auto toasts = room.toast_texts();
        EXPECT_EQ(!toasts.empty() && toasts.back() == old_host, row.toast);
        EXPECT_EQ(room.state->music_scan.has_value(), !row.toast);
        // Starting a scan tells the host nothing, and neither does a refusal.
        EXPECT_TRUE(room.sent_of<wire::guest::Music>().empty());
    }
    // Stopping the own music: the host hears the stop, the own row forgets it.
    ScriptedRoom room;
    room.state->music_share = MusicShare{"Player", nullptr};
    room.state->members.at(2).music = "Player";
    click_music(*room.state);
    EXPECT_FALSE(room.state->music_share);
    EXPECT_FALSE(room.state->members.at(2).music);
    const auto stops = room.sent_of<wire::guest::Music>();
    ASSERT_EQ(stops.size(), 1u);
    // An empty music value is how the host hears that the music stopped.
    EXPECT_FALSE(stops[0].music);
}

TEST(CallControls, StatusLineAndDuration) {
    ScriptedRoom room;
    RoomScreenState& s = *room.state;
    struct Row {
        const char* name;
        // Runs on the same room as the rows before it and undoes nothing, which is what tests the
        // precedence: when Deafened is expected, muted is still true.
        std::function<void()> arrange;
        const char* text;
        theme::Slot color;
    } rows[] = {
        {"on", [] {}, "Microphone on", theme::Text3},
        {"muted", [&] { s.muted = true; }, "Muted", theme::DangerText},
        {"deafened wins over muted", [&] { s.deafened = true; }, "Deafened", theme::DangerText},
        {"music wins over the voice", [&] { s.music_share = MusicShare{"Radio", nullptr}; }, "Sharing music · Radio", theme::Accent},
        {"sharing, nobody watching",
         [&] { s.screen_share_stop = std::make_unique<testing::FakeShare>(); }, "Sharing · no viewers", theme::Accent},
        {"one viewer", [&] { s.share_viewers = 1; }, "Sharing · 1 viewer", theme::Accent},
        {"viewers", [&] { s.share_viewers = 3; }, "Sharing · 3 viewers", theme::Accent},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        const StatusLine line = call_status_line(s);
        EXPECT_EQ(line.text, row.text);
        EXPECT_EQ(line.color, row.color);
    }

    // 3599 and 3600 sit on either side of the change to hours; 36061 s is 10 h, 1 min and 1 s.
    struct Time {
        long long seconds;
        const char* text;
    } times[] = {{0, "00:00"}, {75, "01:15"}, {545, "09:05"}, {3599, "59:59"}, {3600, "1:00:00"},
                 {3723, "1:02:03"}, {3725, "1:02:05"}, {36000 + 61, "10:01:01"}, {-5, "00:00"}};
    for (const Time& t : times) {
        SCOPED_TRACE(t.seconds);
        EXPECT_EQ(call_duration_text(std::chrono::seconds(t.seconds)), t.text);
    }
    s.joined_at = s.now() + 10s;  // a start later than now reads 0
    EXPECT_EQ(call_elapsed(s), 0s);
    s.joined_at = s.now() - 75s;
    EXPECT_EQ(call_elapsed(s), 75s);
}

TEST(CallBarGeometry, WideAndCompactForms) {
    // The wide form is 512 across for this label and needs 16 more than that from the area. Below
    // it the button is the remaining width shared by eight: (440 - 16 - 7 * 4 - 58) / 8 = 42.25.
    // That share is capped at 46, as for 527 where it would be 53.125, and held at 30 or more, so
    // at 200 the bar is wider than its area.
    struct Row {
        const char* name;
        float area, label;
        bool wide;
        float button, gap, leave, width;
    } rows[] = {
        {"wide", 900, 40, true, 46, 6, 90, 512},
        {"just wide", 16 + 512, 40, true, 46, 6, 90, 512},
        {"just too narrow", 16 + 511, 40, false, 46, 4, 46, 7 * 4 + 7 * 46 + 58 + 46},
        {"compact", 440, 40, false, 42.25f, 4, 42.25f, 7 * 4 + 8 * 42.25f + 58},
        {"floor at 30", 200, 40, false, 30, 4, 30, 7 * 4 + 8 * 30 + 58},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CallBarGeometry g = call_bar_geometry(row.area, row.label);
        EXPECT_EQ(g.wide, row.wide);
        EXPECT_FLOAT_EQ(g.button, row.button);
        EXPECT_FLOAT_EQ(g.gap, row.gap);
        EXPECT_FLOAT_EQ(g.leave_width, row.leave);
        EXPECT_FLOAT_EQ(g.width, row.width);
        EXPECT_FLOAT_EQ(g.height, 62);
    }
}

TEST(CapsuleGeometry, ButtonsFollowTheRowWidth) {
    // The width is six buttons plus 56: 6 * 50 + 56 = 356. At 300 the button is (300 - 56) / 6,
    // about 40.7. It stays between 38 and 50, so a row of 200 still gets a capsule 284 wide.
    struct Row {
        float row, button, width;
    } rows[] = {{600, 50, 356}, {300, 244.f / 6, 300}, {284, 38, 284}, {200, 38, 284}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.row);
        const CapsuleGeometry g = capsule_geometry(row.row);
        EXPECT_FLOAT_EQ(g.button, row.button);
        EXPECT_FLOAT_EQ(g.width, row.width);
        EXPECT_FLOAT_EQ(g.height, row.button + 16);
    }
}

TEST(NarrowBack, ClosesTheNearestThingFirst) {
    ScriptedRoom room;
    RoomScreenState& s = *room.state;
    // Opens three things at once: a watched screen, the chat and the invite. Each narrow_back
    // closes just one, in the reverse of this order.
    s.members.at(3).share = testing::SCREEN;
    s.watched_screens = {3};
    s.narrow_chat_open = true;
    s.invite_text = "invite";
    narrow_back(s);
    EXPECT_FALSE(s.invite_text);
    EXPECT_TRUE(s.narrow_chat_open);
    narrow_back(s);
    EXPECT_FALSE(s.narrow_chat_open);
    EXPECT_EQ(s.watched_screens.size(), 1u);
    // Clears the messages so far, so the one Watching message below comes from the last step back.
    room.sent();
    narrow_back(s);
    EXPECT_TRUE(s.watched_screens.empty());
    const auto watching = room.sent_of<wire::guest::Watching>();
    ASSERT_EQ(watching.size(), 1u);
}

TEST(CallControls, AStalledSoundServerNeverHoldsTheWindow) {
    // A server of the test's own, stopped: the scan waits on it for ever.
    audio::test::PrivatePulseServer server;
    ASSERT_TRUE(server.ready());
    setenv("PULSE_SERVER", server.server().c_str(), 1);
    // SIGSTOP keeps the server process alive but unable to answer; with a dead one the connection
    // could fail at once and nothing would stall.
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    ScriptedRoom room;
    room.repaint->take();
    click_music(*room.state);
    ASSERT_TRUE(room.state->music_scan);
    MusicScan& scan = *room.state->music_scan;
    // nullopt means still waiting. It differs from the empty list expected after the limit, which
    // is a final answer.
    EXPECT_EQ(audio::take_sound_programs(scan.programs, scan.started, room.state->now()), std::nullopt);
    // A frame is asked for when the wait runs out, and then the list is empty.
    const auto delays = room.repaint->take();
    EXPECT_NE(std::find(delays.begin(), delays.end(), std::chrono::nanoseconds(audio::SOUND_PROGRAM_SCAN_LIMIT)),
              delays.end());
    // The room's clock is moved by hand, so the limit passes without a real wait.
    room.clock->advance(audio::SOUND_PROGRAM_SCAN_LIMIT);
    EXPECT_EQ(audio::take_sound_programs(scan.programs, scan.started, room.state->now()),
              std::vector<audio::SoundProgram>{});
    // The scan let go ends by itself once the server is gone.
    server.stop();
}

TEST(ChatPreview, TypistsComeBeforeTheLastLine) {
    ScriptedRoom room;
    RoomScreenState& s = *room.state;
    EXPECT_FALSE(chat_preview(s));
    s.typing.update(3, std::nullopt, true, s.now());
    room.clock->advance(1s);
    // Slot 1 starts a second after slot 3, so naming slot 3's Luis first shows that the start time
    // decides, not the slot number.
    s.typing.update(1, std::nullopt, true, s.now());
    auto preview = chat_preview(s);
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->typing);
    EXPECT_EQ(preview->author, "Luis");  // the first to start
    EXPECT_EQ(preview->text, "Luis and Ana are typing…");
    // Typing in a community's channel is not the room chat's.
    s.typing.remove(1);
    s.typing.remove(3);
    // The second argument is the channel: nullopt above is the room chat, 4 a community channel.
    s.typing.update(3, std::uint16_t{4}, true, s.now());
    EXPECT_FALSE(chat_preview(s));
    s.typing.update(1, std::nullopt, true, s.now());
    // Someone is typing in the room chat again, so only the open chat can explain the missing
    // preview.
    s.narrow_chat_open = true;
    EXPECT_FALSE(chat_preview(s));
}

}  // namespace
}  // namespace tolvenar::room_screen
