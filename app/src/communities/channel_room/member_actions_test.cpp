// Member actions: the signer of a community, moderators' decrees made,
// stored and sent, and removals by the owner and by moderators.
#include <gtest/gtest.h>

#include "communities/channel_room/member_actions.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "community/test_support.h"

namespace tolvenar::communities {
namespace {

namespace decree = community::decree;
using community::testing::CHAT;
using community::testing::Community;
using community::testing::sample_charter;

// Each test starts without a saved community, and join_with adds one on demand. `rooms` stays
// empty throughout, so these tests follow what is stored and never what would be sent into a room.
class MemberActions : public ::testing::Test {
protected:
    Community c;
    task::ManualClock clock;
    identity::IdentityKey identity = identity::IdentityKey::generate();
    std::vector<settings_store::SavedCommunity> communities;
    CommunityRoomsMap rooms;
    std::set<community::CommunityId> republish;
    // Declared after `c` and `identity`, since members are initialised in the order declared and
    // this key is derived from both.
    crypto::Ed25519KeyPair me = community::community_identity_key(identity.seed(), c.id());

    // A community whose charter gives this device's identity `permissions`.
    void join_with(std::uint32_t permissions, bool as_owner = false) {
        community::Charter charter = sample_charter();
        // One role with id 1 replaces the sample's roles, and the next line gives it to `me`. Even
        // with `permissions` 0 the device is then a role holder, which the test of spared members
        // relies on.
        charter.roles = {{1, "mod", 0, permissions, 0}};
        community::set_member_role_entry(charter, me.public_key(), 1);
        settings_store::SavedCommunity saved;
        const community::CommunityId id = c.id();
        // The saved key text is the hex of the community id followed by the community secret, in
        // that order.
        std::vector<std::uint8_t> keys(id.begin(), id.end());
        keys.insert(keys.end(), c.secret.bytes().begin(), c.secret.bytes().end());
        saved.keys = settings_store::SecretText(communities::to_hex_lower(keys));
        if (as_owner) saved.owner = settings_store::SecretText(communities::to_hex_lower(c.owner.seed()));
        // Sealed one second behind the manual clock, so that decrees and reseals made at the
        // clock's present count as later than this charter.
        saved.charter = communities::to_hex_lower(
            community::encode_signed_charter(c.seal(charter, community::unix_time_ms(clock) - 1000)));
        communities.push_back(std::move(saved));
    }
    // Reads the charter with the stored decrees applied, so a channel added by a decree shows
    // here.
    community::Charter state() { return communities::community_state_cached(communities[0], clock)->charter; }
    Result<std::size_t, std::string> run(std::vector<community::DecreeAction> actions) {
        return run_community_decrees(&identity, communities, rooms, c.id(), std::move(actions), clock);
    }
};

TEST_F(MemberActions, SignerIsTheOwnerKeyOnlyForItsOwnCommunity) {
    join_with(0, true);
    auto owner = community_signer(&identity, communities[0]);
    ASSERT_TRUE(owner);
    EXPECT_TRUE(owner->is_owner);
    EXPECT_EQ(owner->key->public_key(), c.id());
    // A readable owner key, but of another community: its public key is not this id, so the signer
    // falls back to the key derived from the identity.
    communities[0].owner = settings_store::SecretText(communities::to_hex_lower(Community().owner.seed()));
    auto member = community_signer(&identity, communities[0]);
    ASSERT_TRUE(member);
    EXPECT_FALSE(member->is_owner);
    EXPECT_EQ(member->key->public_key(), me.public_key());
    // The foreign owner key is still saved here, so without an identity neither source gives a
    // signer.
    EXPECT_FALSE(community_signer(nullptr, communities[0]));
}

TEST_F(MemberActions, DecreesNeedTheirBitAndKeepWhatWasMadeBefore) {
    join_with(roles::REMOVE_MEMBERS);
    // The refusal of the first action ends the run. The RemoveMember behind it, which this role
    // would allow, is not made either.
    auto refused = run({decree::AddChannel{9, "n", 2, 1}, decree::RemoveMember{{1, 2, 3, 4, 5, 6, 7, 8}}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "You don't have permission to do that");
    EXPECT_TRUE(communities[0].decrees.empty());

    communities.clear();
    join_with(roles::MANAGE_CHANNELS);
    // Three results in one run: the added channel is stored, the edit has no effect, and the board
    // needs a bit this role lacks. The run as a whole reports the refusal, though one decree
    // stays.
    auto partly = run({decree::AddChannel{9, "n", 2, 1}, decree::EditChannel{CHAT, "chat", 168},
                       decree::SetBoard{"x"}});
    ASSERT_FALSE(partly);
    // The rename to its own name changed nothing and was not kept.
    EXPECT_EQ(communities[0].decrees.size(), 1u);
    EXPECT_NE(state().channel(9), nullptr);
    // A new Community has an id that is not in the list. The empty action list shows that the
    // lookup fails before any action matters.
    auto missing = run_community_decrees(&identity, communities, rooms, Community().id(), {}, clock);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "That community is no longer here");
}

TEST_F(MemberActions, ARunKeepsTheNewest64AndAppliesInTheOrderMade) {
    join_with(roles::EDIT_BOARD);
    std::vector<community::DecreeAction> boards;
    for (int i = 0; i < 70; ++i) boards.push_back(decree::SetBoard{"tablón " + std::to_string(i)});
    auto made = run(std::move(boards));
    ASSERT_TRUE(made);
    // The count is of decrees made, not of those kept: 70 are made, the oldest 6 drop out, and
    // boards 6 to 69 remain stored.
    EXPECT_EQ(*made, 70u);
    EXPECT_EQ(communities[0].decrees.size(), MAX_STORED_DECREES);
    // All made in one millisecond of the manual clock: the last one made wins.
    EXPECT_EQ(state().board, "tablón 69");
}

TEST_F(MemberActions, OwnerRemovalReseals) {
    join_with(0, true);
    const auto first = state();
    // One more than the 16 marks a charter holds, so the last removal has to push out the mark of
    // members[0].
    std::vector<community::MemberKey> members(17);
    for (auto& key : members) key = crypto::Ed25519KeyPair::generate().public_key();
    for (const auto& key : members)
        ASSERT_TRUE(remove_community_member(&identity, communities, rooms, c.id(), key, republish, clock));
    const auto after = state();
    ASSERT_EQ(after.removed.size(), community::MAX_REMOVED);
    // The oldest mark made room for the seventeenth.
    EXPECT_EQ(after.removed.front(), community::member_mark(members[1]));
    EXPECT_EQ(after.removed.back(), community::member_mark(members[16]));
    // The clock stands still, yet each reseal must raise the revision: a peer passes over a
    // charter whose revision is not above the one it has.
    EXPECT_GT(after.revision, first.revision);
    EXPECT_TRUE(republish.contains(c.id()));
    // Removed again: the list stays, the charter is sealed anew all the same.
    ASSERT_TRUE(remove_community_member(&identity, communities, rooms, c.id(), members[16], republish, clock));
    EXPECT_EQ(state().removed, after.removed);
    EXPECT_GT(state().revision, after.revision);
}

// The owner's path changes the charter itself; here the saved charter stays and the removal shows
// only through the stored decree.
TEST_F(MemberActions, ModeratorRemovalIsADecreeThatSparesRoleHolders) {
    join_with(roles::REMOVE_MEMBERS);
    const auto stranger = crypto::Ed25519KeyPair::generate().public_key();
    ASSERT_TRUE(remove_community_member(&identity, communities, rooms, c.id(), stranger, republish, clock));
    EXPECT_EQ(communities[0].decrees.size(), 1u);
    EXPECT_TRUE(community::marks_contain_member(state().removed, stranger));
    // Removing someone already removed is done.
    EXPECT_TRUE(remove_community_member(&identity, communities, rooms, c.id(), stranger, republish, clock));
    // A role holder (this device itself) and the owner are not removed:
    // nothing is stored, and it is not reported as done.
    for (const community::MemberKey& spared : {me.public_key(), c.id()}) {
        auto refused = remove_community_member(&identity, communities, rooms, c.id(), spared, republish, clock);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "You don't have permission to do that");
    }
    // Still the one decree for the stranger: the repeated removal and both refusals added nothing.
    EXPECT_EQ(communities[0].decrees.size(), 1u);
    // Only a resealed charter is queued for publishing, and a moderator cannot make one.
    EXPECT_TRUE(republish.empty());
}

}  // namespace
}  // namespace tolvenar::communities
