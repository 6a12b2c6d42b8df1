/*
 * Checks the buckets at chosen moments, with no real clock. Each row spends a full burst, waits
 * just long enough for one more token, then rests an hour.
 */
#include <gtest/gtest.h>

#include "room/token_bucket.h"

namespace tolvenar::room {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Far enough from zero that a test can step 100 seconds back.
const task::SteadyTime T0 = task::SteadyTime(seconds(5000));

int takes(MemberBuckets& b, Bucket which, task::SteadyTime at, int tries) {
    int taken = 0;
    for (int i = 0; i < tries; ++i) taken += b.take(which, at) ? 1 : 0;
    return taken;
}

TEST(TokenBucket, BurstThenRate) {
    struct Row {
        const char* name;
        Bucket bucket;
        int burst;
        task::Duration one_more_after;
    };
    const Row rows[] = {
        {"chat lines", Bucket::ChatLines, 10, milliseconds(500)},
        {"uploads", Bucket::Uploads, 3, seconds(5)},
        {"seals", Bucket::Seals, 3, seconds(10)},
        {"memberships", Bucket::Memberships, 3, seconds(10)},
        {"commands", Bucket::Commands, 60, milliseconds(34)},
        {"control inputs", Bucket::ControlInputs, 480, milliseconds(5)},
        {"key-frame requests", Bucket::KeyframeRequests, 8, milliseconds(500)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MemberBuckets b(T0);
        EXPECT_EQ(takes(b, row.bucket, T0, row.burst + 1), row.burst);
        // Two tries, one success: the wait must yield at least one token but less than two.
        // Commands gain 0.034 × 30 = 1.02, control inputs 0.005 × 240 = 1.2.
        EXPECT_EQ(takes(b, row.bucket, T0 + row.one_more_after, 2), 1);
        // A long rest fills up to the burst, never beyond.
        EXPECT_EQ(takes(b, row.bucket, T0 + seconds(3600), row.burst + 5), row.burst);
    }
}

TEST(TokenBucket, ATimeBeforeTheLastRefillAddsNothing) {
    MemberBuckets b(T0);
    EXPECT_EQ(takes(b, Bucket::Animations, T0, 3), 2);
    EXPECT_EQ(takes(b, Bucket::Animations, T0 - seconds(100), 1), 0);
    // Exact comparison works here, since 2 - 1 - 1 has no rounding.
    EXPECT_EQ(b.at(Bucket::Animations).tokens, 0.0f);
}

}  // namespace
}  // namespace tolvenar::room
