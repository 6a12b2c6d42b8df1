/*
 * Tests the peer limiter through admit_peer with made-up times, so nothing waits on a real clock.
 * One test follows a single bucket through burst and refill; the other fills the table to its
 * pruning size and checks who still gets in.
 */
#include "pairing/link_session.h"

#include <gtest/gtest.h>

namespace tolvenar::pairing {
namespace {

using namespace std::chrono_literals;

// Writes n into the first four bytes, lowest first, so different numbers give different ids: 9001
// is 0x2329 and starts 0x29, 0x23.
PeerId peer(std::uint32_t n) {
    PeerId id{};
    for (std::size_t i = 0; i < 4; ++i) id[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return id;
}

TEST(PeerLimiter, ABurstOfFortyThenOneASecond) {
    LinkStateData data;
    const task::SteadyTime t0{std::chrono::hours(1)};
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(admit_peer(data, peer(1), t0)) << i;
    // Half a second brings back half a token, which is not enough for a request.
    EXPECT_FALSE(admit_peer(data, peer(1), t0 + 500ms));
    EXPECT_TRUE(admit_peer(data, peer(1), t0 + 1000ms));
    EXPECT_FALSE(admit_peer(data, peer(1), t0 + 1000ms));
    // A clock that goes back refills nothing.
    EXPECT_FALSE(admit_peer(data, peer(1), t0));
    EXPECT_TRUE(admit_peer(data, peer(2), t0));
}

TEST(PeerLimiter, PrunedOnlyAtFiveHundredTwelveAndThenOnlyKnownIdsPass) {
    const task::SteadyTime t0{std::chrono::hours(1)};
    const PeerId friend_id = peer(9001), linked_id = peer(9002), stranger = peer(9003);

    struct Row {
        const char* name;
        task::SteadyTime at;  // when the newcomers arrive; the 512 took a token at t0
        bool stranger_admitted;
    };
    // Each of the 512 buckets holds 39 tokens after t0: 39.5 half a second later, 40 after a full
    // one.
    const Row rows[] = {
        {"all below full: nothing pruned", t0 + 500ms, false},
        {"all full again: every entry pruned", t0 + 1s, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LinkStateData data;
        data.friends[friend_id] = FriendState::Ignored;
        data.linked_devices[linked_id] = "Pixel";
        for (std::uint32_t n = 0; n < PEER_LIMITER_PRUNE_AT; ++n) ASSERT_TRUE(admit_peer(data, peer(n), t0));
        EXPECT_EQ(admit_peer(data, stranger, row.at), row.stranger_admitted);
        EXPECT_TRUE(admit_peer(data, friend_id, row.at));
        EXPECT_TRUE(admit_peer(data, linked_id, row.at));
        // Known ids pass a full limiter without a bucket of their own.
        EXPECT_EQ(data.peer_limiter.contains(friend_id), row.stranger_admitted);
    }

    // Below 512 entries nothing is pruned, full or not.
    LinkStateData data;
    // 510 entries and the stranger make 511. After 40 seconds the old buckets are full again, yet
    // they stay.
    for (std::uint32_t n = 0; n < PEER_LIMITER_PRUNE_AT - 2; ++n) ASSERT_TRUE(admit_peer(data, peer(n), t0));
    ASSERT_TRUE(admit_peer(data, stranger, t0 + 40s));
    EXPECT_EQ(data.peer_limiter.size(), PEER_LIMITER_PRUNE_AT - 1);
}

}  // namespace
}  // namespace tolvenar::pairing
