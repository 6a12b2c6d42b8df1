/*
 * Checks how a joined room's state begins and how the shared operations act on it. One test builds
 * the state from a call link by hand; the cue, voice and title tests run on a scripted room whose
 * clock moves only when told to, so the cue spacing is tested without waiting. Each operation is
 * judged by what it leaves in the state and by the cues and messages it sends out.
 */
#include "room_screen/screen_state.h"

#include "room_screen/room_test_support.h"
#include "room_screen/shared_operations.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvenar::room_screen {
namespace {

using namespace std::chrono_literals;
using testing::Role;
using testing::ScriptedRoom;

TEST(BeginRoomState, MembersComeFromTheJoinTheLaterOfTwoWithOneSlot) {
    CallLink link;
    // Slot 4 comes twice, so two members are left from three peers, and the later name replaces
    // "Ana".
    link.peers_at_join = {testing::peer(4, "Ana"), testing::peer(9, "Bea"), testing::peer(4, "Otra Ana")};
    link.own_slot = 9;
    link.host_slot = 4;
    link.session = session::Session::for_guest();
    RoomStateStart start;
    start.joined_via = "tolvenar://sala/abc";
    auto state = begin_room_state(std::move(link), std::move(start));

    ASSERT_EQ(state->members.size(), 2u);
    EXPECT_EQ(state->members.at(4).name(), "Otra Ana");
    EXPECT_EQ(state->members.at(9).slot(), 9);
    EXPECT_EQ(state->host_slot, 4);
    ASSERT_TRUE(state->call);
    EXPECT_EQ(own_slot(*state), 9);
    EXPECT_EQ(state->joined_via, "tolvenar://sala/abc");
    EXPECT_TRUE(state->chat.empty());
    EXPECT_EQ(state->stage_focus, StageFocus::none());
    EXPECT_FALSE(state->muted);
    EXPECT_EQ(state->own_link_kind, LinkKind::Unknown);
}

TEST(CueSettings, VolumeIsHeldToOneAndNotANumberIsHalf) {
    settings_store::Stored stored;
    // Values past either end go to the nearest end: 3.0 gives 1.0 and -1.0 gives 0.0. Not a number
    // has no nearest end, so it gets the middle, 0.5.
    const std::pair<float, float> cases[] = {{0.3f, 0.3f}, {3.0f, 1.0f}, {-1.0f, 0.0f}, {std::nanf(""), 0.5f}};
    for (auto [given, expected] : cases) {
        stored.sounds_volume = given;
        EXPECT_EQ(cue_settings_from(stored).volume, expected);
    }
}

TEST(RoomCues, AttentionWaitsTwoSecondsTheOthersAQuarter) {
    struct Step {
        std::chrono::milliseconds wait;
        RoomCue cue;
        bool plays;
    };
    // From the start: each step waits, then tries its cue.
    const std::vector<Step> steps = {
        {0ms, RoomCue::ShareStarted, true},   {200ms, RoomCue::ShareStarted, false},
        {100ms, RoomCue::ShareStarted, true},  // 300 ms after the first
        {0ms, RoomCue::Attention, true},       {1500ms, RoomCue::Attention, false},
        {0ms, RoomCue::Joined, true},          {500ms, RoomCue::Attention, true},
    };
    // Refused tries leave no mark: the third step plays because it is 300 ms after the first play,
    // not 100 ms after the refused one. Attention plays at 300 ms, is refused at 1800 ms and plays
    // again at 2300 ms, since a gap of exactly 2 s is enough. Joined plays in between because each
    // cue has its own time.
    ScriptedRoom room;
    for (const Step& step : steps) {
        room.clock->advance(step.wait);
        play_room_cue_throttled(*room.state, step.cue);
        const auto played = room.cues();
        SCOPED_TRACE(static_cast<int>(step.cue));
        EXPECT_EQ(played.size(), step.plays ? 1u : 0u);
    }
}

TEST(RoomCues, SwitchesSilenceWithoutTouchingTheThrottle) {
    ScriptedRoom room;
    room.state->cue_settings.sounds_on = false;
    play_room_cue_throttled(*room.state, RoomCue::Joined);
    EXPECT_TRUE(room.cues().empty());
    EXPECT_TRUE(room.state->cue_played_at.empty());

    room.state->cue_settings.sounds_on = true;
    room.state->cue_settings.message_sound_on = false;
    play_room_cue_throttled(*room.state, RoomCue::Attention);
    play_room_cue_throttled(*room.state, RoomCue::Left);
    // Only Left (1) is heard, since the message switch holds back Attention alone.
    EXPECT_EQ(room.cues(), std::vector<std::uint8_t>{1});

    // A last play that lies ahead counts as just now.
    room.state->cue_played_at[0] = room.clock->steady_now() + 10s;
    // The gap counts as 0 ms, below 250 ms, so the cue is refused.
    play_room_cue_throttled(*room.state, RoomCue::Joined);
    EXPECT_TRUE(room.cues().empty());
}

TEST(RoomOperations, VoiceStateReachesEveryReaderAndTheHost) {
    ScriptedRoom room;
    set_own_voice_state(*room.state, true, false);
    EXPECT_TRUE(room.state->muted);
    EXPECT_TRUE(room.state->voice_shared->muted);
    EXPECT_TRUE(room.state->audio_shared->muted.load());
    EXPECT_FALSE(room.state->audio_shared->deafened.load());
    const auto voice = room.sent_of<wire::guest::Voice>();
    ASSERT_EQ(voice.size(), 1u);
    EXPECT_TRUE(voice[0].voice.muted);
    EXPECT_TRUE(room.cues().empty()) << "the caller plays the cue";
}

TEST(RoomOperations, TitlesAndTalkingNames) {
    ScriptedRoom guest;
    EXPECT_EQ(room_title(*guest.state), "Ana's room");
    // No member holds slot 40, so the host's name falls back to "Someone".
    guest.state->host_slot = 40;
    EXPECT_EQ(room_title(*guest.state), "Someone's room");
    ScriptedRoom host(Role::Host);
    EXPECT_EQ(room_title(*host.state), "Your room");

    // One of the three slots has no member and is skipped; the other two keep the order given.
    const std::vector<std::uint16_t> slots = {3, 7, 2};
    const auto names = member_names_with_you(*guest.state, slots);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].name, "Luis");
    EXPECT_EQ(names[1].name, "You");
    EXPECT_EQ(names[1].slot, 2);
}

}  // namespace
}  // namespace tolvenar::room_screen
