// A friend's card: its chips, buttons and what it lends by the friend's
// state and presence, the volumes and note as shown and stored, where it
// floats, and the tip of the day by the UTC calendar day.
#include "home/friend_card.h"

#include "home/home_sidebar.h"
#include "widgets/text_field.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace tolvenar::home {
namespace {

using settings_store::FriendState;
namespace room = wire::friend_room;

const UserId ANA{1}, BO{2};

// What the friend's profile says. A default Presence is someone online in no room; passing nullopt
// instead of a Presence leaves the profile out, which is how the tests make a friend offline.
struct Presence {
    std::optional<wire::FriendRoom> room;
    wire::Availability status = wire::Availability::Available;
};

// The card's content flattened into plain strings and values, so that a whole card can be compared
// with one table row.
struct Built {
    std::vector<std::string> chips;
    std::vector<std::string> actions;  // "label" or "label!" when primary, "(label)" when disabled
    bool mutual = false;
    theme::Rgba dot;
    std::vector<std::optional<social::RoomRequest>> requests;
};

// Builds Ana's card from a state that holds nothing but her. The defaults describe the usual case:
// she has not been asked to let us in, and a room can be started.
Built build(FriendState state, std::optional<Presence> presence, bool asked = false, bool no_room_start = true) {
    social::SocialState social;
    settings_store::Stored settings;
    settings.friends = {{ANA, "Ana", state}};
    if (presence) {
        pairing::FriendProfile profile;
        profile.name = "Ana";
        profile.room = presence->room;
        profile.availability = presence->status;
        social.friend_profiles[ANA] = {profile, social::Instant{}};
    }
    if (asked) social.asked_to_join[ANA] = social::Instant{};
    const auto content = friend_card_content(social, settings, ANA, no_room_start, social::Instant{});
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
    // here and the empty result returned below, before the missing content would be read.
    EXPECT_TRUE(content);
    Built built;
    if (!content) return built;
    for (const widgets::CardChip& chip : content->view.chips) built.chips.push_back(chip.label);
    for (const widgets::CardAction& action : content->view.actions) {
        // The marks nest: a first button that is disabled gets its \"!\" and then the brackets, as
        // in \"(Asking…!)\".
        std::string shown = action.label + (action.primary ? "!" : "");
        built.actions.push_back(action.enabled ? shown : "(" + shown + ")");
    }
    built.mutual = content->mutual;
    built.dot = content->view.dot_colour;
    built.requests = content->requests;
    return built;
}

// Checks which chips and buttons appear and in what order; what the buttons ask for is left to the
// next test. The rows with no_room_start false show that a room start under way disables the
// buttons without removing them or moving the fill: \"Join their room!\" becomes \"(Join their
// room!)\". Where no room button applies, Call comes first and is the filled one.
TEST(FriendCard, ChipsButtonsAndExtrasFollowTheFriend) {
    using V = std::vector<std::string>;
    const struct Row {
        const char* what;
        FriendState state;
        std::optional<Presence> presence;
        bool asked, no_room_start;
        V chips, actions;
        bool mutual;
    } rows[] = {
        {"mutual, offline", FriendState::Mutual, std::nullopt, false, true, {"Friend", "Offline"}, {}, true},
        {"sent, offline", FriendState::Sent, std::nullopt, false, true, {"Request sent"}, {}, false},
        {"received, online", FriendState::Received, Presence{}, false, true, {"Wants to be your friend", "Online"}, {},
         false},
        {"ignored, away", FriendState::Ignored, Presence{std::nullopt, wire::Availability::Away}, false, true, {"Away"},
         {}, false},
        {"mutual in a room to join", FriendState::Mutual, Presence{room::Open{"tolvenar2:abc"}}, false, true,
         {"Friend", "Online", "In a room"}, {"Join their room!", "Call"}, true},
        {"mutual in a private room, asked", FriendState::Mutual,
         Presence{room::Private{}, wire::Availability::DoNotDisturb}, true, true,
         {"Friend", "Do not disturb", "In a private room"}, {"(Asking…!)", "Call"}, true},
        {"mutual in a private room", FriendState::Mutual, Presence{room::Private{}}, false, true,
         {"Friend", "Online", "In a private room"}, {"Ask to join!", "Call"}, true},
        {"mutual in a room without an invitation", FriendState::Mutual, Presence{room::Closed{}}, false, true,
         {"Friend", "Online", "In a room"}, {"Call!"}, true},
        {"an empty invitation is none", FriendState::Mutual, Presence{room::Open{""}}, false, true,
         {"Friend", "Online", "In a room"}, {"Call!"}, true},
        {"a room start under way", FriendState::Mutual, Presence{room::Open{"tolvenar2:abc"}}, false, false,
         {"Friend", "Online", "In a room"}, {"(Join their room!)", "(Call)"}, true},
        {"a room start, private room", FriendState::Mutual, Presence{room::Private{}}, false, false,
         {"Friend", "Online", "In a private room"}, {"(Ask to join!)", "(Call)"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Built built = build(row.state, row.presence, row.asked, row.no_room_start);
        EXPECT_EQ(built.chips, row.chips);
        EXPECT_EQ(built.actions, row.actions);
        EXPECT_EQ(built.mutual, row.mutual);
    }
    // Without a profile the dot is grey; with one it takes the status colour.
    EXPECT_EQ(build(FriendState::Mutual, std::nullopt).dot, theme::theme_color(theme::Text3));
    // The friend is in no room here, so the dot depends on the availability alone.
    EXPECT_EQ(build(FriendState::Mutual, Presence{std::nullopt, wire::Availability::Away}).dot,
              theme::theme_color(theme::Warning));
}

// Requests are matched to buttons by index: the room's request is at 0 and the call at 1.
// Comparing whole variants checks the invitation text and the friend's id as well as the kind of
// request.
TEST(FriendCard, ButtonsAskForTheFriendsRoomOrACall) {
    const Built join = build(FriendState::Mutual, Presence{room::Open{"tolvenar2:abc"}});
    ASSERT_EQ(join.requests.size(), 2u);
    EXPECT_EQ(join.requests[0], social::RoomRequest(social::room_request::OpenInvite{"tolvenar2:abc"}));
    EXPECT_EQ(join.requests[1], social::RoomRequest(social::room_request::CallFriend{ANA}));
    const Built ask = build(FriendState::Mutual, Presence{room::Private{}});
    ASSERT_EQ(ask.requests.size(), 2u);
    EXPECT_EQ(ask.requests[0], social::RoomRequest(social::room_request::AskToJoin{ANA}));
    const Built asking = build(FriendState::Mutual, Presence{room::Private{}}, true);
    ASSERT_FALSE(asking.requests.empty());
    // The disabled \"Asking…\" button keeps its place in the list with no request, so Call's
    // request stays at index 1.
    EXPECT_EQ(asking.requests[0], std::nullopt);
}

// The list holds Bo, so the lookup has to fail by id and not merely because the list is empty.
TEST(FriendCard, AFriendNoLongerListedHasNoCard) {
    social::SocialState social;
    settings_store::Stored settings;
    settings.friends = {{BO, "Bo", FriendState::Mutual}};
    EXPECT_FALSE(friend_card_content(social, settings, ANA, true, social::Instant{}));
}

// The rows cover no entry, values past both ends, values that are not finite, and an entry for
// someone else. Exact comparison works because a result is a bound, the default or the stored
// value itself, with no arithmetic in between.
TEST(FriendCard, VolumesShownWithinTheirRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        std::vector<settings_store::FriendVolume> stored;
        float voice, screen;
    } rows[] = {
        {{}, 1, 1},
        {{{ANA, 3.5f, 0.5f}}, 2, 0.5f},
        {{{ANA, nan, -1}}, 1, 0},
        {{{ANA, 0.25f, inf}}, 0.25f, 1},
        {{{BO, 0.1f, 0.1f}}, 1, 1},
    };
    for (const auto& row : rows) {
        settings_store::Stored settings;
        settings.friend_volumes = row.stored;
        const ShownVolumes shown = shown_friend_volumes(settings, ANA);
        EXPECT_EQ(shown.voice, row.voice);
        EXPECT_EQ(shown.screen, row.screen);
    }
}

// Follows one set of notes through reading and three stores, so the order of the steps matters:
// each store starts from what the last one left. Bo's request is only sent, yet his note stays
// throughout, since being listed is enough; the id in gone is in no friend entry.
TEST(FriendCard, NotesAreShownFromTheEditAndStoredCutOrDropped) {
    settings_store::Stored settings;
    settings.friends = {{ANA, "Ana", FriendState::Mutual}, {BO, "Bo", FriendState::Sent}};
    const UserId gone{9};
    settings.friend_notes = {{gone, "old friend"}, {ANA, "Plays chess"}, {BO, "Bo's"}};
    social::SocialState social;
    EXPECT_EQ(shown_friend_note(social, settings, ANA), "Plays chess");
    // The edit is Ana's, so it hides her stored note while Bo's is still read from the settings.
    social.note_edit = social::NoteEdit{ANA, std::string("Plays go")};
    EXPECT_EQ(shown_friend_note(social, settings, ANA), "Plays go");
    EXPECT_EQ(shown_friend_note(social, settings, BO), "Bo's");

    // The stored text is the cut text, not trimmed; a note of people who
    // left goes with any store.
    std::string long_note(" ");
    // A space and 130 letters, every second one a two-byte é: 131 characters but 196 bytes, so
    // cutting by bytes would not give the same text as cutting by characters.
    for (int i = 0; i < 130; ++i) long_note += i % 2 ? "\xc3\xa9" : "a";
    store_friend_note(settings, ANA, long_note);
    // Three notes become two: the one of gone and Ana's old one are erased, then her new one is
    // added at the end, which puts Bo's first.
    ASSERT_EQ(settings.friend_notes.size(), 2u);
    EXPECT_EQ(settings.friend_notes[0].id, BO);
    EXPECT_EQ(settings.friend_notes[1].id, ANA);
    std::string cut = long_note;
    // The expected text is made with the same helper, so this checks that the store applies the
    // limit, not how the helper counts.
    widgets::cut_to_characters(cut, FRIEND_NOTE_MAX_CHARACTERS);
    EXPECT_EQ(settings.friend_notes[1].text, cut);
    EXPECT_EQ(settings.friend_notes[1].text.substr(0, 2), " a");

    // Only white space removes the note; a friend no longer listed keeps none.
    store_friend_note(settings, ANA, " \t ");
    // The blank text is not stored, and Ana's long note was already erased by the same call.
    EXPECT_EQ(settings.friend_notes, (std::vector<settings_store::FriendNote>{{BO, "Bo's"}}));
    // A text that is not blank is still dropped when its person is not in the list.
    store_friend_note(settings, gone, "back?");
    EXPECT_EQ(settings.friend_notes, (std::vector<settings_store::FriendNote>{{BO, "Bo's"}}));
}

// The expected places come from a card 340 wide, 10 from its anchor and 8 from the drawable's
// edges. In the first row the right side would need 1160 + 10 + 340 = 1510 of 1180, so the card
// goes left, to 870 - 10 - 340 = 520. In the row about the bottom, 600 + 420 passes 752, so y
// becomes 332. In the row about the top, 300 - 8 - 420 is -128, so y is held at 20 + 8 = 28. A
// drawable 679 wide centres the card: 339.5 - 170 = 169.5.
TEST(FriendCard, FloatsBesideItsAnchorInsideTheDrawableArea) {
    const struct {
        const char* what;
        CardRect drawable, anchor;
        float height;
        float x, y;
    } rows[] = {
        {"no room on the right: to the left", {0, 0, 1180, 760}, {870, 100, 1160, 140}, 420, 870 - 10 - 340, 100},
        {"room on the right", {0, 0, 1180, 760}, {300, 100, 500, 140}, 420, 510, 100},
        {"700 wide, anchor at the right: to its left", {0, 0, 700, 600}, {560, 50, 690, 90}, 300, 560 - 10 - 340, 50},
        {"below 680: centred whatever the anchor", {0, 0, 679, 600}, {600, 500, 670, 540}, 300, 679 / 2.f - 170, 150},
        {"below 680, taller than the screen", {0, 0, 600, 400}, {0, 0, 10, 10}, 500, 130, 16},
        {"the bottom keeps 8 free", {0, 0, 1180, 760}, {300, 600, 500, 640}, 420, 510, 760 - 8 - 420},
        {"never above the top", {0, 20, 1180, 300}, {300, 30, 500, 60}, 420, 510, 28},
        {"no room on either side: at the left edge", {0, 0, 690, 600}, {0, 0, 340, 40}, 100, 8, 8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ImVec2 at = friend_card_position(row.drawable, row.anchor, row.height);
        EXPECT_FLOAT_EQ(at.x, row.x);
        EXPECT_FLOAT_EQ(at.y, row.y);
    }
}

// The tip goes by whole UTC days since 1970: it holds through a day's last second and moves on by
// one at midnight, from 3 on day 19723 to 4 on day 19724. Times before 1970 give tip 0, even one
// nanosecond before.
TEST(TipOfTheDay, ChangesAtMidnightUtc) {
    using namespace std::chrono;
    // Makes a time from a day number and the seconds into that day; day(9, 3600s) is one in the
    // morning on the tenth day.
    const auto day = [](long long days, seconds into) { return task::WallTime(days * 86400s + into); };
    const struct {
        task::WallTime at;
        std::size_t tip;
    } rows[] = {
        {day(19723, 0s), 3},            // 2024-01-01 00:00 UTC
        {day(19723, 86399s), 3},        // its last second
        {day(19724, 0s), 4},
        {day(0, 0s), 0},
        {day(-1, 0s), 0},               // before 1970
        {task::WallTime(-1ns), 0},
        {day(9, 3600s), 9},
    };
    for (const auto& row : rows) EXPECT_EQ(tip_of_the_day(row.at), row.tip);
    // Ties index 3 to its text, so reordering the tips or rewording this one has to be followed
    // here.
    EXPECT_EQ(tip_text(3), "Hide a call with the picture-in-picture button and keep chatting in your communities.");
}

}  // namespace
}  // namespace tolvenar::home
