/*
 * Checks the store's rules with really signed packets and a clock that moves only when a test
 * changes it. Each test gets a new store, puts records stamped relative to that clock, and
 * compares the outcomes at and around the limits.
 */
#include "directory/directory_store.h"

#include <gtest/gtest.h>

#include "records/signed_packet.h"

namespace tolvenar::directory {
namespace {

using p2p::records::SignedPacket;
using p2p::records::TxtRecord;

constexpr std::uint64_t SECOND = 1'000'000;

struct Signed {
    DirectoryStore::Key key;
    std::vector<std::uint8_t> body;
};

// The seed is filled with `who`, so equal values give the same key and different values give
// different keys. The body leaves out the packet's 32 key bytes, as `put` expects.
Signed make(std::uint64_t stamp, bool empty = false, std::uint8_t who = 1) {
    std::array<std::uint8_t, 32> raw;
    raw.fill(who);
    SecretArray<32> seed{std::span<const std::uint8_t, 32>(raw)};
    std::vector<TxtRecord> records;
    if (!empty) records.push_back({"_tolvenar.origin", 60, {"0:abc"}});
    auto packet = SignedPacket::build(seed, records, stamp);
    Signed out{packet->public_key(), {packet->bytes().begin() + 32, packet->bytes().end()}};
    return out;
}

class DirectoryStoreTest : public ::testing::Test {
protected:
    std::uint64_t now = 1'800'000'000 * SECOND;
    // The lambda reads `now` at each call, so a test moves the store's time by changing the field.
    // `max_ahead` is not given and stays at its default of 300 seconds, which the far-ahead test
    // relies on.
    DirectoryStore store{StoreLimits{3, std::chrono::seconds(960)}, [this] { return now; }};
};

TEST_F(DirectoryStoreTest, KeepsTheNewestAndRefusesReplays) {
    auto old_record = make(now - 10 * SECOND);
    auto newer = make(now - 5 * SECOND);
    auto withdrawal = make(now - 1 * SECOND, /*empty=*/true);
    EXPECT_EQ(store.put(old_record.key, old_record.body), PutOutcome::Stored);
    EXPECT_EQ(store.put(newer.key, newer.body), PutOutcome::Stored);
    EXPECT_EQ(store.put(old_record.key, old_record.body), PutOutcome::Stale);
    EXPECT_EQ(store.put(newer.key, newer.body), PutOutcome::Stale);  // same stamp
    EXPECT_EQ(store.put(withdrawal.key, withdrawal.body), PutOutcome::Stored);
    // The withdrawal stays the newest: the older, non-empty record cannot come back.
    EXPECT_EQ(store.put(newer.key, newer.body), PutOutcome::Stale);
    EXPECT_EQ(store.get(withdrawal.key), withdrawal.body);
}

TEST_F(DirectoryStoreTest, RefusesWhatDoesNotVerify) {
    auto r = make(now);
    struct Row {
        const char* name;
        DirectoryStore::Key key;
        std::vector<std::uint8_t> body;
    };
    auto flipped = r.body;
    flipped.back() ^= 1;
    auto other_key = r.key;
    other_key[0] ^= 1;
    // The first two rows have an acceptable size and fail when the packet is parsed; the last two
    // are turned away by the size check alone.
    const Row rows[] = {
        {"changed byte", r.key, flipped},
        {"another key", other_key, r.body},
        {"too short", r.key, std::vector<std::uint8_t>(r.body.begin(), r.body.begin() + 70)},
        {"too long", r.key, std::vector<std::uint8_t>(72 + 1001)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(store.put(row.key, row.body), PutOutcome::BadBody);
    }
    EXPECT_EQ(store.size(), 0u);
}

TEST_F(DirectoryStoreTest, RecordsExpireAfterTheirKeepingTime) {
    auto r = make(now);
    ASSERT_EQ(store.put(r.key, r.body), PutOutcome::Stored);
    now += 900 * SECOND;  // readers still accept it here
    EXPECT_TRUE(store.get(r.key).has_value());
    // The record is now 961 seconds old, one past the 960 it is kept for.
    now += 61 * SECOND;
    EXPECT_FALSE(store.get(r.key).has_value());
    // Age is judged before any stored record is looked at, so the answer is `TooOld` and not
    // `Stale`.
    EXPECT_EQ(store.put(r.key, r.body), PutOutcome::TooOld);
}

TEST_F(DirectoryStoreTest, AStampFarAheadCannotLockAKey) {
    const std::uint64_t bound = 300 * SECOND;
    auto years_ahead = make(now + 3 * 365 * 86'400 * SECOND);
    auto past_bound = make(now + bound + 1);
    auto at_bound = make(now + bound);
    auto honest = make(now);
    EXPECT_EQ(store.put(years_ahead.key, years_ahead.body), PutOutcome::TooNew);
    EXPECT_EQ(store.put(past_bound.key, past_bound.body), PutOutcome::TooNew);
    EXPECT_EQ(store.size(), 0u);
    // The key's owner still publishes.
    EXPECT_EQ(store.put(honest.key, honest.body), PutOutcome::Stored);
    // A stamp exactly 300 seconds ahead is still allowed, and it is newer than the honest one.
    EXPECT_EQ(store.put(at_bound.key, at_bound.body), PutOutcome::Stored);
    // The bound follows the server's clock.
    now += 1;
    // One microsecond later this stamp is exactly 300 seconds ahead. It is also one microsecond
    // newer than the stored record, so it replaces it.
    EXPECT_EQ(store.put(past_bound.key, past_bound.body), PutOutcome::Stored);
    EXPECT_EQ(store.get(past_bound.key), past_bound.body);
    EXPECT_EQ(store.put(years_ahead.key, years_ahead.body), PutOutcome::TooNew);
}

TEST_F(DirectoryStoreTest, HoldsAtMostItsLimit) {
    for (std::uint8_t who = 1; who <= 3; ++who) {
        auto r = make(now, false, who);
        ASSERT_EQ(store.put(r.key, r.body), PutOutcome::Stored);
    }
    auto fourth = make(now, false, 4);
    EXPECT_EQ(store.put(fourth.key, fourth.body), PutOutcome::Full);
    // An update of a held key still goes through.
    auto update = make(now + 1, false, 2);
    // The stamp is one microsecond newer because an equal one would be `Stale`.
    EXPECT_EQ(store.put(update.key, update.body), PutOutcome::Stored);
}

}  // namespace
}  // namespace tolvenar::directory
