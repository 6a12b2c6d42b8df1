// Stored keys and the derived community state: the hex readers, the order
// and rules decrees apply by, and the process's memo on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "community/test_support.h"

namespace tolvenar::communities {
namespace {

using community::testing::CHAT;
using community::testing::Community;
using community::testing::sample_charter;
namespace decree = community::decree;

std::string keys_hex(const community::CommunityKeys& keys) {
    std::vector<std::uint8_t> bytes(keys.id.begin(), keys.id.end());
    bytes.insert(bytes.end(), keys.secret.bytes().begin(), keys.secret.bytes().end());
    return to_hex_lower(bytes);
}

settings_store::SavedCommunity saved(const Community& c, const community::SignedCharter& charter,
                              const std::vector<community::SignedDecree>& decrees = {}) {
    settings_store::SavedCommunity community;
    community.keys = settings_store::SecretText(keys_hex(c.keys()));
    community.charter = to_hex_lower(community::encode_signed_charter(charter));
    for (const auto& d : decrees) community.decrees.push_back(to_hex_lower(community::encode_signed_decree(d)));
    return community;
}

// Leaves the memo at its floor with `community` the last state derived,
// whatever the tests before left in it: a full memo of others, each used
// after anything older, pushes every older state out.
void memo_holding_only(const settings_store::SavedCommunity& community, const task::WallClock& clock) {
    size_community_memo(0);
    for (std::size_t i = 0; i < COMMUNITY_MEMO_FLOOR; ++i) {
        settings_store::SavedCommunity filler = community;
        filler.decrees.push_back("relleno " + std::to_string(i));
        (void)community_state_cached(filler, clock);
    }
    ASSERT_FALSE(community_state_held(community));
    (void)community_state_cached(community, clock);
}

TEST(StoredKeys, HexAndKeyTexts) {
    EXPECT_EQ(to_hex_lower(std::vector<std::uint8_t>{0x00, 0xab}), "00ab");
    struct Row {
        const char* text;
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    const Row rows[] = {
        {"", std::vector<std::uint8_t>{}}, {"a", std::nullopt},   {"AbCd", std::vector<std::uint8_t>{0xab, 0xcd}},
        {"1x", std::nullopt},              {"+1", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(decode_hex(row.text), row.bytes);
    }
    Community c;
    const std::string hex = keys_hex(c.keys());
    std::string upper = hex;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(community_invite_id(hex), c.id());
    EXPECT_EQ(community_invite_id(upper), c.id());
    EXPECT_FALSE(parse_community_keys_hex(hex.substr(0, 126)));
    EXPECT_FALSE(parse_community_keys_hex(hex + "00"));
    std::string bad_point = hex;
    bad_point.replace(0, 64, std::string(62, 'f') + "7f");
    EXPECT_FALSE(parse_community_keys_hex(bad_point));

    settings_store::SavedCommunity community;
    for (std::size_t digits : {62u, 66u}) {
        community.owner = settings_store::SecretText(std::string(digits, '1'));
        EXPECT_FALSE(saved_community_owner_key(community));
    }
    community.owner = settings_store::SecretText(to_hex_lower(c.owner.seed()));
    EXPECT_EQ(saved_community_owner_key(community)->public_key(), c.id());

    std::vector<settings_store::SavedCommunity> list(2);
    list[0].keys = list[1].keys = settings_store::SecretText(hex);
    list[1].last_channel = 9;
    EXPECT_EQ(find_saved_community(list, c.id()), &list[0]);
}

TEST(CommunityState, DecreesApplyInOneOrderByTheirRules) {
    Community c;
    task::ManualClock clock;
    const std::uint64_t now = community::unix_time_ms(clock);
    const auto channels = crypto::Ed25519KeyPair::generate();
    community::Charter charter = sample_charter();
    charter.roles = {{1, "canales", 0, roles::MANAGE_CHANNELS, 0}};
    community::set_member_role_entry(charter, channels.public_key(), 1);
    const auto sealed = c.seal(charter, now - 10'000);
    const std::uint64_t r = sealed.charter.revision;

    const std::vector<community::SignedDecree> decrees = {
        // Same revision and time: their numbers order them. Renaming twice
        // leaves the name of whichever comes last in that order.
        community::sign_decree(channels, c.id(), r, now - 5, decree::EditChannel{CHAT, "uno", 168}),
        community::sign_decree(channels, c.id(), r, now - 5, decree::EditChannel{CHAT, "dos", 168}),
        community::sign_decree(channels, c.id(), r, now - 4, decree::AddChannel{9, "nuevo", 2, 24}),
        // Older than the charter: void, even the owner's.
        community::sign_decree(c.owner, c.id(), r - 1, now, decree::SetBoard{"viejo"}),
        // Without the bit of its kind.
        community::sign_decree(channels, c.id(), r, now - 3, decree::SetBoard{"no"}),
        // The owner holds every bit.
        community::sign_decree(c.owner, c.id(), r + 5, now - 2, decree::SetBoard{"del dueño"}),
    };
    const auto first = community::decree_number(decrees[0]) < community::decree_number(decrees[1]);
    std::vector<std::size_t> order = {0, 1, 2, 3, 4, 5};
    std::optional<community::Charter> seen;
    do {
        std::vector<community::SignedDecree> stored;
        for (std::size_t i : order) stored.push_back(decrees[i]);
        auto state = derive_community_state(saved(c, sealed, stored), now);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->body, sealed.body);
        if (seen) {
            EXPECT_EQ(state->charter, *seen);
        }
        seen = state->charter;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(seen->channel(CHAT)->name, first ? "dos" : "uno");
    EXPECT_NE(seen->channel(9), nullptr);
    EXPECT_EQ(seen->board, "del dueño");

    // A deletion that would leave no channel is skipped; a later addition
    // applies to the charter that still holds it.
    community::Charter one = sample_charter();
    one.channels.resize(1);
    const auto single = c.seal(one, now - 10'000);
    auto kept = derive_community_state(
        saved(c, single,
              {community::sign_decree(c.owner, c.id(), single.charter.revision, now - 2, decree::DeleteChannel{CHAT}),
               community::sign_decree(c.owner, c.id(), single.charter.revision, now - 1,
                                      decree::AddChannel{5, "otro", 2, 1})}),
        now);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->charter.channels.size(), 2u);

    settings_store::SavedCommunity broken = saved(c, sealed);
    broken.decrees = {"zz", "00", broken.decrees.empty() ? "" : broken.decrees[0]};
    EXPECT_TRUE(derive_community_state(broken, now));
    broken.charter = broken.charter->substr(1);
    EXPECT_FALSE(derive_community_state(broken, now));
}

TEST(CommunityState, MemoKeepsResultsUntilItFillsUp) {
    {
        Community c;
        task::ManualClock clock;
        const auto sealed = c.seal(sample_charter(), community::unix_time_ms(clock) - 1000);
        // Stamped 11 minutes ahead: refused now, fine once the clock moves.
        const auto ahead = community::sign_decree(c.owner, c.id(), sealed.charter.revision,
                                                  community::unix_time_ms(clock) + 660'000, decree::SetBoard{"pronto"});
        settings_store::SavedCommunity community = saved(c, sealed, {ahead});
        const auto board = [&](const settings_store::SavedCommunity& s) {
            return community_state_cached(s, clock)->charter.board;
        };
        memo_holding_only(community, clock);
        EXPECT_EQ(board(community), "Bienvenidos");
        clock.advance(std::chrono::minutes(2));
        // The memo keeps the result however the clock moves, also when only
        // the owner key or last channel changed.
        community.last_channel = 7;
        community.owner = settings_store::SecretText(to_hex_lower(c.owner.seed()));
        EXPECT_EQ(board(community), "Bienvenidos");

        settings_store::SavedCommunity no_charter = community;
        no_charter.charter.reset();
        EXPECT_FALSE(community_state_cached(no_charter, clock));

        // A full memo lets go of the state used longest ago: 63 others
        // used after it leave it held, one more pushes it out, and it is
        // derived again, now in time.
        const auto other = [&](const std::string& text) {
            settings_store::SavedCommunity made = community;
            made.decrees.push_back(text);
            return made;
        };
        for (std::size_t i = 0; i + 1 < COMMUNITY_MEMO_FLOOR; ++i)
            ASSERT_TRUE(community_state_cached(other("x" + std::to_string(i)), clock));
        EXPECT_TRUE(community_state_held(community));
        ASSERT_TRUE(community_state_cached(other("y"), clock));
        EXPECT_FALSE(community_state_held(community));
        EXPECT_EQ(board(community), "pronto");
        // One used again stays while those used longer ago go.
        ASSERT_TRUE(community_state_held(other("x30")));
        ASSERT_TRUE(community_state_cached(other("x30"), clock));
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(community_state_cached(other("z" + std::to_string(i)), clock));
        EXPECT_TRUE(community_state_held(other("x30")));
        EXPECT_FALSE(community_state_held(other("x31")));

        // An absent result is kept too.
        settings_store::SavedCommunity bad_keys = community;
        bad_keys.keys = settings_store::SecretText(std::string(127, 'a'));
        EXPECT_FALSE(community_state_cached(bad_keys, clock));
        EXPECT_TRUE(community_state_held(bad_keys));
        EXPECT_FALSE(community_state_cached(bad_keys, clock));
    }
}

// States derived ahead on a worker serve every thread after it: the frame
// thread finds them without deriving them again.
TEST(CommunityState, StatesDerivedAheadOnAWorkerServeTheOtherThreads) {
    Community c;
    task::ManualClock clock;
    const auto sealed = c.seal(sample_charter(), community::unix_time_ms(clock) - 1000);
    std::vector<settings_store::SavedCommunity> communities;
    for (int i = 0; i < 3; ++i) {
        const auto board = community::sign_decree(c.owner, c.id(), sealed.charter.revision, community::unix_time_ms(clock),
                                                  decree::SetBoard{"tablón " + std::to_string(i)});
        communities.push_back(saved(c, sealed, {board}));
    }
    settings_store::SavedCommunity without_charter = communities[0];
    without_charter.charter.reset();
    communities.push_back(without_charter);
    for (const auto& community : communities) EXPECT_FALSE(community_state_held(community));
    std::thread([&] { derive_community_states_ahead(communities, clock); }).join();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(community_state_held(communities[i]));
        EXPECT_EQ(community_state_cached(communities[i], clock)->charter.board, "tablón " + std::to_string(i));
    }
    EXPECT_FALSE(community_state_held(without_charter));
}

// A saved set past the floor is held whole, and so is the set before it:
// asking for two sets in turn derives each once.
TEST(CommunityState, MemoGrowsToTheSavedSet) {
    Community c;
    task::ManualClock clock;
    const auto sealed = c.seal(sample_charter(), community::unix_time_ms(clock) - 1000);
    const std::size_t count = 3 * COMMUNITY_MEMO_FLOOR / 2;
    std::vector<settings_store::SavedCommunity> first, second;
    for (std::size_t i = 0; i < count; ++i) {
        first.push_back(saved(c, sealed));
        first.back().decrees.push_back("uno " + std::to_string(i));
        second.push_back(saved(c, sealed));
        second.back().decrees.push_back("dos " + std::to_string(i));
    }
    size_community_memo(count);
    for (const auto* set : {&first, &second, &first})
        for (const auto& community : *set) ASSERT_TRUE(community_state_cached(community, clock));
    for (const auto* set : {&first, &second})
        for (const auto& community : *set) EXPECT_TRUE(community_state_held(community));
}

}  // namespace
}  // namespace tolvenar::communities
