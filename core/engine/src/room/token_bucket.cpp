/*
 * Holds the limit of each bucket kind and does the arithmetic behind the per-member buckets.
 * Taking a token first credits the time since the last refill, capped at the burst, so an idle
 * bucket needs no work. Each bucket carries its own rate and burst, copied from the table when it
 * is made.
 */
#include "room/token_bucket.h"

#include <algorithm>
#include <chrono>

namespace tolvenar::room {

namespace {

struct Limit {
    float burst;
    float rate;
};

// In bucket order.
constexpr std::array<Limit, BUCKET_COUNT> LIMITS{{
    {10.0f, 2.0f},    // chat lines
    {3.0f, 0.2f},     // uploads
    {3.0f, 0.5f},     // profile updates
    {2.0f, 0.2f},     // animations
    {3.0f, 0.2f},     // backdrops
    {60.0f, 30.0f},   // commands
    {4.0f, 0.2f},     // friend requests
    {4.0f, 0.5f},     // decor updates
    {3.0f, 0.1f},     // memberships
    {40.0f, 3.0f},    // community data
    {3.0f, 0.1f},     // seals
    {4.0f, 1.0f},     // typing notices
    {60.0f, 30.0f},   // juntos data
    {8.0f, 2.0f},     // key-frame requests
    {30.0f, 4.0f},    // proofs
    {480.0f, 240.0f}, // control inputs
}};

}  // namespace

void token_bucket_refill(TokenBucket& bucket, task::SteadyTime now) {
    float elapsed = 0.0f;
    if (now > bucket.last_refill) {
        const auto gap = now - bucket.last_refill;
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(gap);
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(gap - whole);
        elapsed = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1'000'000'000.0f;
    }
    // An empty chat bucket after 500 ms: min(10, 0 + 0.5 × 2) = 1 token.
    bucket.tokens = std::min(bucket.burst, bucket.tokens + elapsed * bucket.rate);
    bucket.last_refill = now;
}

bool token_bucket_take(TokenBucket& bucket, task::SteadyTime now) {
    token_bucket_refill(bucket, now);
    // Fractions do not buy anything but stay in the bucket, so 0.9 tokens refuse now and count
    // later.
    if (bucket.tokens >= 1.0f) {
        bucket.tokens -= 1.0f;
        return true;
    }
    return false;
}

TokenBucket full_bucket(Bucket which, task::SteadyTime now) {
    // The enum value is the table index, so both must keep the same order.
    const Limit& limit = LIMITS[static_cast<std::size_t>(which)];
    return TokenBucket{now, limit.burst, limit.rate, limit.burst};
}

MemberBuckets::MemberBuckets(task::SteadyTime now) {
    for (std::size_t i = 0; i < BUCKET_COUNT; ++i) m_buckets[i] = full_bucket(static_cast<Bucket>(i), now);
}

}  // namespace tolvenar::room
