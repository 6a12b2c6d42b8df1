// Per-member rate limits: sixteen token buckets, refilled on use from the
// time that passed, with no timer per member.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "task/clock.h"

namespace tolvenar::room {

struct TokenBucket {
    task::SteadyTime last_refill{};
    float tokens = 0.0f;
    float rate = 0.0f;   // tokens added per second
    float burst = 0.0f;  // the most tokens the bucket holds
};

// Refills from the time since the last take (none when `now` is earlier),
// then takes one token if there is one. The refill happens either way.
bool token_bucket_take(TokenBucket& bucket, task::SteadyTime now);
// Only the refill.
void token_bucket_refill(TokenBucket& bucket, task::SteadyTime now);

// The place of each bucket in a member's array.
enum class Bucket : std::uint8_t {
    ChatLines = 0,
    Uploads = 1,
    ProfileUpdates = 2,
    Animations = 3,
    Backdrops = 4,
    Commands = 5,
    FriendRequests = 6,
    DecorUpdates = 7,
    Memberships = 8,
    CommunityData = 9,
    Seals = 10,
    TypingNotices = 11,
    JuntosData = 12,
    KeyframeRequests = 13,
    Proofs = 14,
    ControlInputs = 15,
};

inline constexpr std::size_t BUCKET_COUNT = 16;

// A full bucket of one kind, as a new member gets it; for a sender that
// keeps within the host's limits.
TokenBucket full_bucket(Bucket which, task::SteadyTime now);

class MemberBuckets {
public:
    // Every bucket full, last refilled at `now`.
    explicit MemberBuckets(task::SteadyTime now);

    bool take(Bucket which, task::SteadyTime now) { return token_bucket_take(at(which), now); }
    TokenBucket& at(Bucket which) { return m_buckets[static_cast<std::size_t>(which)]; }
    const TokenBucket& at(Bucket which) const { return m_buckets[static_cast<std::size_t>(which)]; }

private:
    std::array<TokenBucket, BUCKET_COUNT> m_buckets;
};

}  // namespace tolvenar::room
