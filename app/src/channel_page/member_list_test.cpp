// The people list's order, who gets which menu, and the picture cache.
#include "channel_page/member_list.h"

#include "community/test_support.h"
#include "widgets/headless_gui.h"

#include <gtest/gtest.h>

namespace tolvenar::channel_page {
namespace {

using Kind = community::ProofCheck::Kind;

// The key is one byte repeated, so two people are the same key exactly when their numbers match;
// picture and level keep their defaults.
communities::ChannelRoomMember person(std::string name, Kind kind, std::uint8_t key) {
    communities::ChannelRoomMember m;
    m.name = std::move(name);
    m.proof.kind = kind;
    m.proof.key.fill(key);
    return m;
}

// Zed leads as founder in spite of the name. Then come alice, Bob, bob and carol, and last the two
// spellings of Émile, whose first letter sorts after the ASCII ones. Slot 5 has an unproven key
// and still sorts by name like the rest.
TEST(MemberList, TheFounderFirstThenNamesWithoutRegardToCaseStable) {
    std::vector<Member> members{{1, person("carol", Kind::Member, 1)}, {2, person("Bob", Kind::Member, 2)},
                                {3, person("Zed", Kind::Founder, 3)},  {4, person("alice", Kind::Member, 4)},
                                {5, person("Émile", Kind::Invalid, 5)}, {6, person("éMILE", Kind::Member, 6)},
                                {7, person("bob", Kind::Member, 7)}};
    sort_channel_room_members(members);
    std::vector<std::uint16_t> slots;
    for (const auto& [slot, m] : members) slots.push_back(slot);
    // "Bob" and "bob" keep their slot order; "É" lower-cases past ASCII.
    EXPECT_EQ(slots, (std::vector<std::uint16_t>{3, 4, 2, 7, 1, 5, 6}));
}

TEST(MemberList, TheMenuGoesByRoleAndPermission) {
    community::testing::Community c;
    community::Charter charter = community::testing::sample_charter();
    charter.roles.push_back(roles::Role{1, "Mod", 2, 4, 0});
    const auto held_role = person("Rolo", Kind::Member, 9);
    // Key 9 holds role 1, so held_role is the one person in the table with a role.
    community::set_member_role_entry(charter, held_role.proof.key, 1);
    const community::SignedCharter derived = c.seal(charter);
    community::MemberKey own;
    // Key 7 appears in one row only, "Yo"; there the own-row rule has to win although is_owner is
    // set.
    own.fill(7);
    struct Row {
        const char* name;
        bool is_owner;
        std::uint32_t permissions;
        communities::ChannelRoomMember member;
        MemberMenu expected;
    } rows[] = {
        {"the owner on a member", true, 0, person("Ana", Kind::Member, 1), {true, true}},
        {"the owner on a role holder", true, 0, held_role, {true, true}},
        {"the owner on a pending proof", true, 0, person("Ana", Kind::Invalid, 1), {false, false}},
        {"the owner on the founder", true, 0, person("Ana", Kind::Founder, 1), {false, false}},
        {"anyone on the own row", true, 0, person("Yo", Kind::Member, 7), {false, false}},
        {"a remover on a member", false, 4, person("Ana", Kind::Member, 1), {true, false}},
        {"a remover on a role holder", false, 4, held_role, {false, false}},
        {"a member without the right", false, 2, person("Ana", Kind::Member, 1), {false, false}},
    };
    // Each row goes through member_menu_for with the same charter and own key, so only ownership,
    // permissions and the member differ. Permission 2 must give no menu, while 4 gives one without
    // roles, and none on a role holder.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MemberListInputs in;
        in.community = c.id();
        in.derived = &derived;
        in.own_key = own;
        in.is_owner = row.is_owner;
        in.own_permissions = row.permissions;
        const MemberMenu menu = member_menu_for(in, row.member);
        EXPECT_EQ(menu.shown, row.expected.shown);
        EXPECT_EQ(menu.roles, row.expected.roles);
    }
}

class MemberPictures : public widgets::testing::HeadlessGui {};

TEST_F(MemberPictures, OnlyFullPicturesAreCachedAndThe257thEmptiesTheCache) {
    std::map<std::uint64_t, gui::Texture> cache;
    // One byte short and one whole pixel too many: both must be refused without leaving an entry
    // behind.
    EXPECT_EQ(member_avatar_texture(cache, wire::Bytes(AVATAR_PICTURE_BYTES - 1)), nullptr);
    EXPECT_EQ(member_avatar_texture(cache, wire::Bytes(AVATAR_PICTURE_BYTES + 4)), nullptr);
    EXPECT_TRUE(cache.empty());
    // Writes n into the first four bytes, lowest first, and leaves the rest zero, so different
    // numbers make different pictures of the right size.
    const auto picture = [](std::uint32_t n) {
        wire::Bytes pixels(AVATAR_PICTURE_BYTES);
        for (int i = 0; i < 4; ++i) pixels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
        return pixels;
    };
    const gui::Texture* first = member_avatar_texture(cache, picture(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name().rfind("cara-comunidad-", 0), 0u);
    EXPECT_EQ(member_avatar_texture(cache, picture(0)), first) << "made once";
    // Picture 0 is already held, so numbers 1 to 255 bring the cache to exactly 256 with nothing
    // emptied yet.
    for (std::uint32_t n = 1; n < AVATAR_TEXTURE_LIMIT; ++n) ASSERT_NE(member_avatar_texture(cache, picture(n)), nullptr);
    EXPECT_EQ(cache.size(), AVATAR_TEXTURE_LIMIT);
    // 9999 lies outside 0 to 255 and is therefore a new picture: it finds the cache full, empties
    // it and remains as the single entry.
    ASSERT_NE(member_avatar_texture(cache, picture(9999)), nullptr);
    EXPECT_EQ(cache.size(), 1u) << "emptied before the 257th";
    // Zero keys: the hash is the same in every process.
    EXPECT_EQ(avatar_picture_hash(picture(0)), avatar_picture_hash(picture(0)));
    EXPECT_NE(avatar_picture_hash(picture(0)), avatar_picture_hash(picture(1)));
}

}  // namespace
}  // namespace tolvenar::channel_page
