// The person pieces: a friend's presence label, look and buttons, the call
// summary and a community's counts.
#include "social/person_pieces.h"

#include "widgets/headless_gui.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvenar::social {
namespace {

using wire::Availability;
namespace room = wire::friend_room;

// The joiner is written out again because the one in person_pieces.cpp sits in an unnamed
// namespace and cannot be reached from here.
const char* const DOT = "  \xc2\xb7  ";

// Fills the whole id with one byte, so different bytes give different friends.
UserId id_of(std::uint8_t b) {
    UserId id{};
    id.fill(b);
    return id;
}

// The name is set but no label row expects it: the label speaks of presence only.
pairing::FriendProfile profile(Availability status, std::optional<wire::FriendRoom> where,
                               std::optional<std::string> game) {
    pairing::FriendProfile p;
    p.name = "Ana";
    p.availability = status;
    p.room = std::move(where);
    p.activity = std::move(game);
    return p;
}

// The rows cover each availability with and without a room and an activity where the wording
// changes. "Online" appears in just one of them, the friend with neither room nor game, while the
// online colour stays wherever the status is available.
TEST(PresenceLabel, PartsInOrderAndTheStatusColour) {
    const struct {
        const char* what;
        pairing::FriendProfile profile;
        std::string text;
        theme::Slot colour;
    } rows[] = {
        {"available alone", profile(Availability::Available, std::nullopt, std::nullopt), "Online", theme::Online},
        {"away, playing", profile(Availability::Away, std::nullopt, "Chess"), std::string("Away") + DOT + "Playing Chess",
         theme::Warning},
        {"do not disturb in a private room", profile(Availability::DoNotDisturb, room::Private{}, std::nullopt),
         std::string("In a private room") + DOT + "Do not disturb", theme::Danger},
        {"available in a room, playing", profile(Availability::Available, room::Open{"tolvenar2:x"}, "Go"),
         std::string("In a room") + DOT + "Playing Go", theme::Online},
        {"available, playing", profile(Availability::Available, std::nullopt, "Go"), "Playing Go", theme::Online},
        {"a room without an invitation", profile(Availability::Available, room::Closed{}, std::nullopt), "In a room",
         theme::Online},
        {"away in a room", profile(Availability::Away, room::Closed{}, std::nullopt),
         std::string("In a room") + DOT + "Away", theme::Warning},
        {"away in a private room, playing", profile(Availability::Away, room::Private{}, "Go"),
         std::string("In a private room") + DOT + "Away" + DOT + "Playing Go", theme::Warning},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const PresenceLabel label = presence_label(row.profile);
        EXPECT_EQ(label.text, row.text);
        EXPECT_EQ(label.colour, row.colour);
    }
}

// The counts include lagging ones, lower than the number of names, and 255, the highest a
// `std::uint8_t` holds, where 255 - 2 leaves 253.
TEST(PeopleSummary, NamesAndCounts) {
    const struct {
        std::vector<std::string> names;
        int count;
        const char* text;
    } rows[] = {
        {{}, 7, "7 people"},
        {{}, 0, "0 people"},
        {{"Ana"}, 1, "Ana"},
        {{"Ana"}, 0, "Ana"},
        {{"Ana"}, 4, "Ana and 3 more"},
        {{"Ana", "Bea"}, 2, "Ana and Bea"},
        {{"Ana", "Bea"}, 0, "Ana and Bea"},
        {{"Ana", "Bea"}, 3, "Ana, Bea and 1 more"},
        {{"Ana", "Bea"}, 5, "Ana, Bea and 3 more"},
        {{"Ana", "Bea", "Cai"}, 255, "Ana, Bea and 253 more"},
        {{"Ana", "Bea", "Cai"}, 3, "Ana, Bea and 1 more"},
        // Never "and 0 more": with nobody further counted the two names stand alone.
        {{"Ana", "Bea", "Cai"}, 2, "Ana and Bea"},
        {{"Ana", "Bea", "Cai"}, 1, "Ana and Bea"},
        {{"Ana", "Bea", "Cai"}, 0, "Ana and Bea"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // The table keeps its counts as `int` for plain literals; each fits the byte it is cast
        // to.
        EXPECT_EQ(people_summary_text(row.names, static_cast<std::uint8_t>(row.count)), row.text);
    }
}

// Each row fills a fresh state with one or two colour sources, so a row with two shows which of
// them wins.
TEST(FriendLook, ColoursInTheirOrderOfChoice) {
    const UserId ana = id_of(1);
    // Takes the usual 0xRRGGBB order with red in the high byte, the reverse of the packed card
    // colours that `friend_look` unpacks. Expected values can thus be read as ordinary hex
    // colours.
    const auto rgb = [](std::uint32_t hex) {
        return theme::Rgba{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                           static_cast<std::uint8_t>(hex), 255};
    };
    const avatar::CardColors from_pictures = avatar::pack_card_colors(avatar::card_rgb(0x112233), avatar::card_rgb(0x445566));
    const struct {
        const char* what;
        // Each function edits the row's empty `SocialState` before the look is taken.
        std::function<void(SocialState&)> set;
        theme::Rgba first, second;
    } rows[] = {
        {"nothing known: row 0", [](SocialState&) {}, rgb(0x58658C), rgb(0x262C42)},
        {"theme 0, no pictures: row 0", [&](SocialState& s) { s.friend_cards[ana].theme = 0; }, rgb(0x58658C),
         rgb(0x262C42)},
        {"the pictures' pair", [&](SocialState& s) { s.friend_pictures[ana].card_colors = from_pictures; }, rgb(0x112233),
         rgb(0x445566)},
        {"a card theme beats the pictures",
         [&](SocialState& s) {
             s.friend_pictures[ana].card_colors = from_pictures;
             s.friend_cards[ana].theme = 3;
         },
         rgb(0xF97316), rgb(0x9D174D)},
        {"a theme of 12 takes row 8", [&](SocialState& s) { s.friend_cards[ana].theme = 12; }, rgb(0x64748B),
         rgb(0x1E293B)},
        {"own decor colours beat the theme, made opaque",
         [&](SocialState& s) {
             s.friend_cards[ana].theme = 3;
             // `visible` is the part that `friend_look` draws. The last row sets the same colours
             // under `announced` alone and expects the default pair.
             s.friend_decors[ana].visible.colors = wire::Array<6>{1, 2, 3, 4, 5, 6};
         },
         theme::Rgba{1, 2, 3, 255}, theme::Rgba{4, 5, 6, 255}},
        {"only what the friend may show counts",
         [&](SocialState& s) { s.friend_decors[ana].announced.colors = wire::Array<6>{1, 2, 3, 4, 5, 6}; },
         rgb(0x58658C), rgb(0x262C42)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SocialState social;
        row.set(social);
        const FriendLook look = friend_look(social, ana, nullptr);
        EXPECT_EQ(look.colours.first, row.first);
        EXPECT_EQ(look.colours.second, row.second);
        EXPECT_EQ(look.avatar, nullptr);
    }
    // Beyond the colours, the other decoration fields and the avatar pointer must pass through
    // unchanged.
    SocialState social;
    social.friend_decors[ana].visible.frame = 4;
    social.friend_decors[ana].visible.pronouns = "she";
    // Any non-null address will do, since `friend_look` only stores the pointer. It must not be
    // dereferenced, as no texture lives there.
    const gui::Texture* avatar = reinterpret_cast<const gui::Texture*>(&social);
    const FriendLook look = friend_look(social, ana, avatar);
    EXPECT_EQ(look.avatar, avatar);
    EXPECT_EQ(look.decor.frame, 4);
    EXPECT_EQ(look.decor.pronouns, "she");
    // A friend without a decoration entry gets the default one, not that of another friend.
    EXPECT_EQ(friend_look(social, id_of(2), nullptr).decor, wire::Decor{});
}

// The state is built up in the reverse of the order of preference: nothing, then channel room
// records, then a live record, then an open room. Each step must override the one before.
TEST(CommunityCounts, LiveRecordsThenTheOwnRoomThenNone) {
    communities::CommunityUiState state;
    communities::CommunityId id{}, other{};
    id.fill(7);
    other.fill(8);
    // With nothing known, unread is a plain 0 while the people are none.
    EXPECT_EQ(community_unread_count(state, id), 0u);
    EXPECT_EQ(community_people_around(state, id), std::nullopt);

    // The time stored beside each record plays no part in the count, so any value serves.
    const auto steady = task::SteadyTime{};
    const struct {
        const char* what;
        communities::ChannelRoomState found;
        std::optional<std::uint64_t> people;
    } own_room[] = {
        {"someone is there", communities::channel_room_state::Live{}, 1},
        {"nobody is there", communities::channel_room_state::Nobody{}, 0},
        {"names and a count", communities::channel_room_state::LiveWithNames{{"Ana", "Bea"}, 5}, 5},
    };
    for (const auto& row : own_room) {
        SCOPED_TRACE(row.what);
        state.channel_rooms.clear();
        // Room 0 is the community's own channel room. The record for room 3 with its 9 people is
        // there to be ignored; a lookup by community alone could return 9.
        state.channel_rooms[{id, 0}] = {row.found, steady};
        state.channel_rooms[{id, 3}] = {communities::channel_room_state::LiveWithNames{{}, 9}, steady};
        EXPECT_EQ(community_people_around(state, id), row.people);
    }
    EXPECT_EQ(community_people_around(state, other), std::nullopt) << "another community's records";

    // A live record adds its channels' unread counts; a room open in it
    // counts its members, over what the channel room last said.
    state.rooms[id].store.unread = {{1, 4}, {2, 0}, {5, 11}};
    // 4 + 0 + 11 over three channels.
    EXPECT_EQ(community_unread_count(state, id), 15u);
    // The 5 is left from the last row of the loop above, which filled the own room with a count of
    // 5.
    EXPECT_EQ(community_people_around(state, id), 5u) << "no room open: the own room's record";
    // An open room without members gives 0 and hides the recorded 5, so being open decides, not
    // being occupied.
    state.rooms[id].room.emplace();
    EXPECT_EQ(community_people_around(state, id), 0u);
    // Indexing the map is enough to create a member; the contents do not matter to the count.
    state.rooms[id].room->members[1];
    state.rooms[id].room->members[4];
    EXPECT_EQ(community_people_around(state, id), 2u);
    EXPECT_EQ(community_unread_count(state, other), 0u);
}

class PersonButtons : public widgets::testing::HeadlessGui {
protected:
    // Three frames of a click on the first button the body draws at (20, 20).
    template <class Body>
    std::optional<RoomRequest> click_first(Body body) {
        // The body runs in several frames and the click is reported in one of them. A result is
        // therefore stored only when there is one, so that a later empty frame does not wipe it.
        std::optional<RoomRequest> got;
        // The point (30, 30) lies 10 px inside a button placed at (20, 20), which suits both the
        // 30 px call button and the 40 px join button.
        click(ImVec2(30, 30), [&] {
            frame([&] {
                ImGui::SetCursorScreenPos(ImVec2(20, 20));
                if (auto r = body()) got = std::move(r);
            });
        });
        return got;
    }
    // Whether anything was laid out at (20, 20) in one frame.
    template <class Body>
    bool draws(Body body) {
        bool drew = false;
        frame([&] {
            ImGui::SetCursorScreenPos(ImVec2(20, 20));
            body();
            // ImGui moves the cursor down after laying out an item, so an unchanged y of 20 means
            // that nothing was drawn.
            drew = ImGui::GetCursorScreenPos().y > 20;
        });
        return drew;
    }
};

// Each row checks drawing and clicking apart, because a disabled button is drawn and yet yields
// nothing. The empty invitation must behave like no invitation: no button at all, rather than a
// Join that leads nowhere.
TEST_F(PersonButtons, JoinAskAndAskingByRoomAndWhetherAStartIsPending) {
    const UserId ana = id_of(1);
    using Room = std::optional<wire::FriendRoom>;
    const struct {
        const char* what;
        Room where;
        bool asked, enabled, drawn;
        std::optional<RoomRequest> request;
    } rows[] = {
        {"no room", std::nullopt, false, true, false, std::nullopt},
        {"a room without an invitation", Room(room::Closed{}), false, true, false, std::nullopt},
        {"an empty invitation is none", Room(room::Open{""}), false, true, false, std::nullopt},
        {"Join", Room(room::Open{"tolvenar2:abc"}), false, true, true, room_request::OpenInvite{"tolvenar2:abc"}},
        {"Join while a start is pending", Room(room::Open{"tolvenar2:abc"}), false, false, true, std::nullopt},
        {"Ask to join", Room(room::Private{}), false, true, true, room_request::AskToJoin{ana}},
        {"Ask to join while a start is pending", Room(room::Private{}), false, false, true, std::nullopt},
        {"Asking… stays disabled", Room(room::Private{}), true, true, true, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SocialState social;
        // The presence of the key marks the friend as asked; the value may be empty.
        if (row.asked) social.asked_to_join[ana] = std::nullopt;
        auto button = [&] { return join_or_ask_button(social, ana, row.where, row.enabled, 40, true, 200); };
        EXPECT_EQ(draws(button), row.drawn);
        EXPECT_EQ(click_first(button), row.request);
    }
}

// Walks one state through offline, not offered, offered, disabled and offline again.
TEST_F(PersonButtons, CallOnlyForAnOnlineFriendWhenOffered) {
    const UserId ana = id_of(1);
    SocialState social;
    auto call = [&](bool offered, bool enabled) {
        return [&social, &ana, offered, enabled] { return call_friend_button(social, ana, offered, enabled); };
    };
    EXPECT_FALSE(draws(call(true, true))) << "offline";
    // Storing a profile is what brings the friend online for the button.
    social.friend_profiles[ana] = ReceivedProfile{profile(Availability::Available, std::nullopt, std::nullopt), {}};
    EXPECT_FALSE(draws(call(false, true))) << "not offered";
    EXPECT_TRUE(draws(call(true, true)));
    EXPECT_EQ(click_first(call(true, true)), std::optional<RoomRequest>(room_request::CallFriend{ana}));
    EXPECT_TRUE(draws(call(true, false)));
    EXPECT_EQ(click_first(call(true, false)), std::nullopt) << "inert while a start is pending";
    // The button reads the state afresh in each frame, so erasing the profile removes it even
    // though it was offered and enabled a moment ago.
    social.friend_profiles.erase(ana);
    EXPECT_EQ(click_first(call(true, true)), std::nullopt) << "gone offline in this frame";
}

}  // namespace
}  // namespace tolvenar::social
