/*
 * Pins down what member_tag and member_decor answer for a slot. Each test starts from a fresh
 * ScriptedRoom, writes badges, levels and verified members straight into its state and asks at
 * once, with no frame run in between. Slot 3 is another member; slot 2 is this device, whose badge
 * and level come from fields of their own instead of the per-slot maps.
 */
#include "room_screen/chat/member_tags.h"

#include "room_screen/room_test_support.h"

#include <gtest/gtest.h>

namespace tolvenar::room_screen {
namespace {

using testing::ScriptedRoom;

// The tests tell badges apart by name alone, so the label is the same for all.
documents::Badge badge(const char* name) {
    documents::Badge b;
    b.name = name;
    b.label = "label";
    return b;
}

// A checked proof signed by the device of seed 7.
documents::CheckedBadgeProof checked_proof() {
    // A fixed seed gives the same user id on each run. Tests add the badge, sanction or rewards
    // they need to the returned proof.
    std::array<std::uint8_t, 32> seed{};
    seed.fill(7);
    return documents::CheckedBadgeProof{std::nullopt, {}, identity::IdentityKey::from_seed(seed).user_id(),
                                        std::nullopt, std::nullopt, false};
}

const char* tag_name(const std::optional<MemberTag>& tag) {
    if (!tag) return "none";
    if (std::holds_alternative<RestrictedMark>(*tag)) return "restricted";
    if (std::holds_alternative<OwnerTag>(*tag)) return "owner";
    // Points into the tag's own string, so the tag must outlive the use: a temporary inside
    // EXPECT_STREQ lives until the comparison is done.
    return std::get<documents::Badge>(*tag).name.c_str();
}

TEST(MemberTags, RestrictedBeatsOwnerBeatsAVerifiedBadge) {
    struct Row {
        const char* name;
        bool sanction, badge, owner, community;
        const char* expected;
    };
    const Row rows[] = {
        {"nothing", false, false, false, true, "none"},
        {"a verified badge", false, true, false, true, "Pionera"},
        {"the owner wearing a badge", false, true, true, true, "owner"},
        {"restricted owner with a badge", true, true, true, true, "restricted"},
        {"owner outside a community room", false, true, true, false, "Pionera"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room;
        RoomScreenState& state = *room.state;
        if (row.community) state.community = RoomCommunity{};
        // With neither, slot 3 has no proof entry at all.
        if (row.badge || row.sanction) {
            documents::CheckedBadgeProof proof = checked_proof();
            if (row.badge) proof.badge = badge("Pionera");
            if (row.sanction) proof.sanction = documents::Sanction{};
            state.member_badges.insert_or_assign(3, std::move(proof));
        }
        if (row.owner) state.verified_members[3] = VerifiedMember{true, {}};
        EXPECT_STREQ(tag_name(member_tag(state, 3)), row.expected);
    }
}

TEST(MemberTags, OwnTagComesFromTheOwnState) {
    ScriptedRoom room;  // this device is slot 2
    RoomScreenState& state = *room.state;
    EXPECT_STREQ(tag_name(member_tag(state, 2)), "none");
    state.own_name_badge = badge("Mía");
    EXPECT_STREQ(tag_name(member_tag(state, 2)), "Mía");
    // own_name_badge holds either a badge or the restricted mark. With the community and the
    // ownership set as well, the mark must still win.
    state.own_name_badge = RestrictedMark{};
    state.community = RoomCommunity{};
    state.verified_members[2] = VerifiedMember{true, {}};
    EXPECT_STREQ(tag_name(member_tag(state, 2)), "restricted");
    // A badge proof that failed leaves no entry, so no badge shows.
    EXPECT_STREQ(tag_name(member_tag(state, 1)), "none");
}

TEST(MemberTags, DecorShowsOnlyUnlockedItems) {
    ScriptedRoom room;
    RoomScreenState& state = *room.state;
    state.members.at(3).decor = wire::Decor{30, 1, 200, 3, 3, std::nullopt, {}};
    // Level 12 is too low for frame 30 but enough for name style 3.
    state.member_levels[3] = 12;
    const wire::Decor shown = member_decor(state, 3);
    EXPECT_EQ(shown.frame, 0);  // level 100
    EXPECT_EQ(shown.plate, 0);  // a reward not proven
    EXPECT_EQ(shown.name_style, 3);
    documents::CheckedBadgeProof proof = checked_proof();
    // Plate 200 hangs on this reward, not on the level, which stays at 12.
    proof.rewards = {"placa:constelacion"};
    state.member_badges.insert_or_assign(3, std::move(proof));
    EXPECT_EQ(member_decor(state, 3).plate, 200);
    // Own: the own rewards and level; nobody outside the map has any.
    state.members.at(2).decor = wire::Decor{3, 0, 0, 0, 0, std::nullopt, {}};
    // One level short of frame 3: the answer is 0 at 14 and 3 at 15.
    state.own_level = 14;
    EXPECT_EQ(member_decor(state, 2).frame, 0);
    state.own_level = 15;
    EXPECT_EQ(member_decor(state, 2).frame, 3);
    // Slot 3's frame must not show up for slot 77, which has no member entry and still gets a
    // decor, with frame 0.
    state.members.at(3).decor.frame = 1;
    EXPECT_EQ(member_decor(state, 77).frame, 0);
}

}  // namespace
}  // namespace tolvenar::room_screen
