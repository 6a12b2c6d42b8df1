// The narrow view's rules: the tiles' order, when the host's empty room
// shows, and what the member menu offers from a tile.
#include "room_screen/narrow_people.h"

#include "community/keys.h"
#include "room_screen/member_menu.h"
#include "room_screen/room_test_support.h"

#include <gtest/gtest.h>

namespace tolvenar::room_screen {
namespace {

using testing::Role;
using testing::ScriptedRoom;

// The scripted room starts with members 1, 2 and 3, the user being 2. Adding 4 to 25 makes 25
// members, enough to show that the order does not depend on how the map stores them.
TEST(NarrowPeople, TheOwnTileComesFirstThenAscendingSlots) {
    ScriptedRoom room;
    RoomScreenState& state = *room.state;
    for (std::uint16_t s = 4; s < 26; ++s) state.members.emplace(s, new_room_member(testing::peer(s, "P")));
    const std::vector<std::uint16_t> order = narrow_tile_order(state);
    ASSERT_EQ(order.size(), 25u);
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 1);
    // Checked from the second place on, as the own slot 2 in front of 1 breaks the ascending order
    // on purpose.
    EXPECT_TRUE(std::is_sorted(order.begin() + 1, order.end()));
}

// Shows that role, members and chat all count. The last row leaves one member who is not the user,
// so a rule that merely counted entries would fail it.
TEST(NarrowPeople, OnlyAHostAloneWithNothingSaidSeesTheEmptyRoom) {
    struct Case {
        const char* name;
        Role role;
        std::vector<std::uint16_t> kept;  // the members left of 1, 2 (the user) and 3; empty: all
        bool spoke;
        bool empty;
    } cases[] = {
        {"the host alone", Role::Host, {2}, false, true},
        {"the host alone after writing", Role::Host, {2}, true, false},
        {"the host with others", Role::Host, {}, false, false},
        {"a guest alone", Role::Guest, {2}, false, false},
        {"one other member, the host's own entry missing", Role::Host, {1}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRoom room(c.role);
        RoomScreenState& state = *room.state;
        if (!c.kept.empty())
            std::erase_if(state.members, [&](const auto& m) {
                // Drops the members not named in the row; an empty list skips this step and leaves
                // all three.
                return std::find(c.kept.begin(), c.kept.end(), m.first) == c.kept.end();
            });
        // Pushed in every row, so the one that expects the empty room also proves that system
        // lines do not end it.
        state.chat.push_system("Ana has joined");
        if (c.spoke) state.chat.push(ChatText{"Yo", "10:00", "hola", std::nullopt, {}, 2});
        EXPECT_EQ(narrow_empty_room(state), c.empty);
    }
}

// Runs the removal rule over rights, marks and the target, and checks that the menu flags give the
// same answer as the rule itself.
TEST(NarrowPeople, CommunityRemovalFollowsRightsAndMarks) {
    // One key serves both the moderator list and the verified member, which is what makes the
    // target count as a moderator when the row asks for it.
    std::array<std::uint8_t, 32> moderator_key{};
    moderator_key.fill(9);
    struct Case {
        const char* name;
        bool community, verified, founder, owner, remover, moderator;
        std::uint16_t slot;
        bool may;
    } cases[] = {
        {"the owner removes a member", true, true, false, true, false, false, 3, true},
        {"not the founder", true, true, true, true, true, false, 3, false},
        {"not oneself", true, true, false, true, true, false, 2, false},
        {"not an unverified member", true, false, false, true, true, false, 3, false},
        {"not outside a community", false, true, false, true, true, false, 3, false},
        {"a remover removes a plain member", true, true, false, false, true, false, 3, true},
        {"a remover spares a moderator", true, true, false, false, true, true, 3, false},
        {"the owner removes a moderator too", true, true, false, true, false, true, 3, true},
        {"without rights nobody", true, true, false, false, false, false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRoom room;
        RoomScreenState& state = *room.state;
        // Without a community the owner and remover columns are not applied at all, so that row
        // shows that a verified member alone is not enough.
        if (c.community) {
            RoomCommunity community;
            community.viewer_is_owner = c.owner;
            community.viewer_can_remove = c.remover;
            if (c.moderator) community.moderators.push_back(community::member_mark(moderator_key));
            state.community = std::move(community);
        }
        if (c.verified) state.verified_members[c.slot] = VerifiedMember{c.founder, moderator_key};
        EXPECT_EQ(may_remove_from_community(state, c.slot), c.may);
        // The removal right sits in the top byte of the flags: 0x01000000 shifted by 24 gives 1.
        EXPECT_EQ((member_menu_flags(state, c.slot) >> 24) & 0xFF, c.may ? 1u : 0u);
    }
}

// The mask drops the top byte, which the removal test covers. With this device hosting and member
// 3 sharing unwatched, just the middle byte is set.
TEST(NarrowPeople, MenuFlagsCarryWatchingHostingAndCamera) {
    ScriptedRoom room(Role::Host);
    RoomScreenState& state = *room.state;
    state.members.at(3).share = testing::SCREEN;
    EXPECT_EQ(member_menu_flags(state, 3) & 0xFFFFFF, 0x000100u);
    state.watched_screens = {3};
    state.camera_textures.emplace(
        3, CameraPicture{gui::Texture::from_picture(gui::Picture{1, 1, {0, 0, 0, 255}}), state.now()});
    // Watching the screen and having a camera picture together add 0x010001 to the earlier
    // 0x000100.
    EXPECT_EQ(member_menu_flags(state, 3) & 0xFFFFFF, 0x010101u);
}

}  // namespace
}  // namespace tolvenar::room_screen
