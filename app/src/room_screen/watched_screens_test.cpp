// The watched screens, the stage focus and the end of a control, on a
// scripted room: what the list holds after each change, what the host
// hears, and what each way of forgetting a screen leaves behind.
#include "room_screen/watched_screens.h"

#include "room_screen/room_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvenar::room_screen {
namespace {

using testing::Role;
using testing::ScriptedRoom;

// The first three slots have members in the scripted room, OWN being this device; NOBODY is a slot
// without one.
constexpr std::uint16_t ANA = 1, OWN = 2, LUIS = 3, NOBODY = 9;

// Everybody shares a screen, this device too.
void all_sharing(ScriptedRoom& room) {
    for (const std::uint16_t slot : {ANA, OWN, LUIS}) room.state->members.at(slot).share = testing::SCREEN;
}

// Picks out the watched lists alone, in the order they were sent, so other kinds of message do not
// disturb the comparison.
std::vector<std::vector<std::uint16_t>> watching_sent(ScriptedRoom& room) {
    std::vector<std::vector<std::uint16_t>> lists;
    for (const auto& message : room.sent_of<wire::guest::Watching>()) lists.push_back(message.sharers);
    return lists;
}

// Each row runs its steps in a fresh room where everybody shares, then compares both the final
// list and every list sent on the way. The second comparison catches a missing or surplus message
// that the final list would hide.
TEST(WatchedScreens, TheListAndWhatTheHostHearsAfterEachChange) {
    using List = std::vector<std::uint16_t>;
    struct Row {
        const char* name;
        Role role;
        // Decides between one screen and several for a guest; the host's own rows do not depend on
        // it.
        std::uint8_t host_minor;
        std::function<void(RoomScreenState&)> steps;
        List watched;
        std::vector<List> sent;
    };
    const Row rows[] = {
        {"a guest of a host of minor 0 keeps only the newest", Role::Guest, 0,
         [](RoomScreenState& s) {
             // The second call drops Ana locally before it sends, so the host hears {LUIS} and
             // never both.
             watch_screen(s, ANA);
             watch_screen(s, LUIS);
         },
         {LUIS}, {{ANA}, {LUIS}}},
        {"a guest of a host of minor 1 keeps both, in order", Role::Guest, 1,
         [](RoomScreenState& s) {
             // Luis, the higher slot, goes first: the list keeps the order of watching and is not
             // sorted by slot.
             watch_screen(s, LUIS);
             watch_screen(s, ANA);
         },
         {LUIS, ANA}, {{LUIS}, {LUIS, ANA}}},
        {"the host keeps both", Role::Host, 0,
         [](RoomScreenState& s) {
             // Hosting alone allows several screens, even with a minor of 0.
             watch_screen(s, ANA);
             watch_screen(s, LUIS);
         },
         {ANA, LUIS}, {{ANA}, {ANA, LUIS}}},
        {"without the channel the newest replaces the others and nothing is sent", Role::NoCall, 14,
         [](RoomScreenState& s) {
             // A missing call counts as one screen only, so Luis replaces Ana. The list is still
             // handed over for sending, but no message results.
             watch_screen(s, ANA);
             watch_screen(s, LUIS);
         },
         {LUIS}, {}},
        {"oneself, a member not sharing, one not here and one already watched change nothing", Role::Host, 14,
         [](RoomScreenState& s) {
             watch_screen(s, ANA);
             // Taken back after all_sharing gave it, so that the four calls below each meet a
             // different refusal: the own slot, no share, no member, already watched. Only Ana's
             // first call has sent anything.
             s.members.at(LUIS).share.reset();
             watch_screen(s, OWN);
             watch_screen(s, LUIS);
             watch_screen(s, NOBODY);
             watch_screen(s, ANA);
         },
         {ANA}, {{ANA}}},
        {"stopping one tells the rest", Role::Guest, 14,
         [](RoomScreenState& s) {
             watch_screen(s, ANA);
             watch_screen(s, LUIS);
             // The host is told what remains, {LUIS}, and not which screen was dropped.
             stop_watching_screen(s, ANA);
         },
         {LUIS}, {{ANA}, {ANA, LUIS}, {LUIS}}},
        {"forgetting is local", Role::Guest, 14,
         [](RoomScreenState& s) {
             watch_screen(s, ANA);
             // Neither this nor the clearing at the end sends anything, so four steps leave just
             // two messages.
             forget_watched_screen(s, ANA);
             watch_screen(s, LUIS);
             clear_watched_screens(s);
         },
         {}, {{ANA}, {LUIS}}},
        {"stopping them all sends the empty list", Role::Guest, 14,
         [](RoomScreenState& s) {
             watch_screen(s, ANA);
             watch_screen(s, LUIS);
             // The last expected entry is one message holding an empty list, which differs from
             // sending nothing.
             stop_watching_all_screens(s);
         },
         {}, {{ANA}, {ANA, LUIS}, {}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room(row.role, row.host_minor);
        all_sharing(room);
        row.steps(*room.state);
        EXPECT_EQ(room.state->watched_screens, row.watched);
        EXPECT_EQ(watching_sent(room), row.sent);
    }
}

TEST(WatchedScreens, OnlyTheFirstScreenOpensTheChat) {
    // As the host, the room keeps both screens, so the second call really adds to a list that is
    // not empty.
    ScriptedRoom room(Role::Host);
    all_sharing(room);
    RoomScreenState& s = *room.state;
    s.unread_chat = 4;
    watch_screen(s, ANA);
    EXPECT_TRUE(s.chat_open);
    EXPECT_EQ(s.unread_chat, 0u);
    // Closes the chat by hand and leaves two unread, so that a second opening would show in both
    // values.
    s.chat_open = false;
    s.unread_chat = 2;
    watch_screen(s, LUIS);
    EXPECT_FALSE(s.chat_open);
    EXPECT_EQ(s.unread_chat, 2u);
}

// What each way of forgetting leaves of the textures, zooms, the compact
// overlay and the focus.
TEST(WatchedScreens, ForgettingClearsWhatBelongsToTheScreen) {
    struct Row {
        const char* name;
        StageFocus focus;
        std::optional<std::uint16_t> compact;
        std::function<void(RoomScreenState&)> forget;
        std::vector<std::uint16_t> watched;
        // One list serves for both maps, since a screen's texture and zoom must go together.
        std::vector<std::uint16_t> kept;  // textures and zooms left
        StageFocus focus_after;
        std::optional<std::uint16_t> compact_after;
    };
    const Row rows[] = {
        {"forgetting Ana", StageFocus::screen(ANA), ANA, [](RoomScreenState& s) { forget_watched_screen(s, ANA); },
         {LUIS}, {LUIS}, StageFocus::none(), std::nullopt},
        {"forgetting Ana leaves Luis's focus and overlay", StageFocus::screen(LUIS), LUIS,
         [](RoomScreenState& s) { forget_watched_screen(s, ANA); }, {LUIS}, {LUIS}, StageFocus::screen(LUIS), LUIS},
        {"forgetting a screen not watched still clears its overlay and focus", StageFocus::screen(NOBODY), NOBODY,
         [](RoomScreenState& s) { forget_watched_screen(s, NOBODY); }, {ANA, LUIS}, {ANA, LUIS}, StageFocus::none(),
         std::nullopt},
        {"clearing drops any screen focus", StageFocus::screen(LUIS), ANA,
         [](RoomScreenState& s) { clear_watched_screens(s); }, {}, {}, StageFocus::none(), std::nullopt},
        {"clearing keeps a camera focus", StageFocus::camera(ANA), ANA,
         [](RoomScreenState& s) { clear_watched_screens(s); }, {}, {}, StageFocus::camera(ANA), std::nullopt},
        {"forgetting keeps a camera focus on the same member", StageFocus::camera(ANA), std::nullopt,
         [](RoomScreenState& s) { forget_watched_screen(s, ANA); }, {LUIS}, {LUIS}, StageFocus::camera(ANA),
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room(Role::Host);
        all_sharing(room);
        RoomScreenState& s = *room.state;
        // Both screens are watched before the row's focus and overlay are set, so each row starts
        // from the same list and differs only in those two and in how it forgets.
        watch_screen(s, ANA);
        watch_screen(s, LUIS);
        // Watching does not create textures or zooms, so they are put in by hand for both members.
        for (const std::uint16_t slot : {ANA, LUIS}) {
            s.screen_textures.emplace(slot, gui::Texture::named("pantalla-" + std::to_string(slot),
                                                                gui::Picture{2, 2, std::vector<std::uint8_t>(16, 90)}));
            s.screen_zooms[slot] = ScreenZoom{0.3f, 0.6f, 2};
        }
        s.stage_focus = row.focus;
        s.compact_screen = row.compact;
        row.forget(s);
        EXPECT_EQ(s.watched_screens, row.watched);
        // Only the slots are gathered; what the remaining textures and zooms hold is not compared.
        std::vector<std::uint16_t> textures, zooms;
        for (const auto& [slot, texture] : s.screen_textures) textures.push_back(slot);
        for (const auto& [slot, zoom] : s.screen_zooms) zooms.push_back(slot);
        EXPECT_EQ(textures, row.kept);
        EXPECT_EQ(zooms, row.kept);
        EXPECT_EQ(s.stage_focus, row.focus_after);
        EXPECT_EQ(s.compact_screen, row.compact_after);
    }
}

// A toggle leaves the focus only when the very same screen has it. From another screen, or from
// the same member's camera, it moves to the screen asked for, because a focus is compared by kind
// as well as by slot.
TEST(WatchedScreens, TheFocusToggle) {
    struct Row {
        const char* name;
        StageFocus before;
        StageFocus after;
    };
    const Row rows[] = {
        {"from none", StageFocus::none(), StageFocus::screen(ANA)},
        {"on the focused screen", StageFocus::screen(ANA), StageFocus::none()},
        {"from another screen", StageFocus::screen(LUIS), StageFocus::screen(ANA)},
        {"from the same member's camera", StageFocus::camera(ANA), StageFocus::screen(ANA)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room(Role::Guest);
        RoomScreenState& s = *room.state;
        s.stage_focus = row.before;
        // Set so that the reset can be seen; it is expected in every row, whether the focus is
        // taken or left.
        s.focus_activity_at = s.now();
        toggle_screen_focus(s, ANA);
        EXPECT_EQ(s.stage_focus, row.after);
        EXPECT_FALSE(s.focus_activity_at);
    }
}

// The keys held on the controlled screen come up, Ctrl, Alt, Shift in that
// order, before the host hears the release.
TEST(WatchedScreens, StoppingAControlReleasesTheHeldKeysFirst) {
    using Sent = std::vector<std::string>;
    struct Row {
        const char* name;
        std::optional<std::uint16_t> controlling;
        SentModifiers held;
        Sent sent;
    };
    // The flags stand in the order alt, ctrl, shift, then the two command keys. With all five held
    // there are still only three key messages, as the command keys have none. The last row holds
    // modifiers without a control and must send nothing, because the function returns before it
    // looks at them.
    const Row rows[] = {
        {"ctrl and shift held", LUIS, {false, true, true, false, false}, {"key 17 up", "key 16 up", "release 3"}},
        {"all of them held", LUIS, {true, true, true, true, true}, {"key 17 up", "key 18 up", "key 16 up", "release 3"}},
        {"nothing held", ANA, {}, {"release 1"}},
        {"not controlling", std::nullopt, {true, true, true, false, false}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room(Role::Guest);
        RoomScreenState& s = *room.state;
        s.controlling = row.controlling;
        s.sent_modifiers = row.held;
        stop_controlling_screen(s);
        Sent sent;
        // The returned tags are not needed here; the messages themselves are read from last_sent.
        room.sent();
        for (const auto& message : room.last_sent) {
            // Turns the two kinds of message into text, so that one list checks both their order
            // and their contents. Any other kind would be passed over in silence.
            if (const auto* input = std::get_if<wire::guest::ControlInput>(&message)) {
                const auto& key = std::get<wire::remote::Key>(input->input);
                // The key must name the screen that was controlled, although the state has already
                // let go of it by the time it is sent.
                EXPECT_EQ(input->sharer, row.controlling.value_or(0));
                sent.push_back("key " + std::to_string(key.key) + (key.down ? " down" : " up"));
            } else if (const auto* release = std::get_if<wire::guest::ReleaseControl>(&message)) {
                sent.push_back("release " + std::to_string(release->sharer));
            }
        }
        EXPECT_EQ(sent, row.sent);
        EXPECT_FALSE(s.controlling);
        // Left out for the row without a control, whose modifiers stay as they were set.
        if (row.controlling) {
            const SentModifiers& released = s.sent_modifiers;
            EXPECT_FALSE(released.alt || released.ctrl || released.shift || released.mac_cmd || released.command);
        }
    }
}

}  // namespace
}  // namespace tolvenar::room_screen
