// Channel sync payloads: the size limit, bounded decoding, history splits
// and member proofs.
#include <gtest/gtest.h>

#include <atomic>

#include "community/sync.h"
#include "community/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace tolvenar::community {
namespace {

using testing::CHAT;
using testing::Community;

#if defined(__SANITIZE_ADDRESS__)
// The largest single allocation made by the measuring thread, through the
// sanitizer's allocation hooks (every build of the tests has them).
thread_local bool measuring = false;
// Atomic because the hook runs on whichever thread allocates, while the thread-local flag limits
// the count to the thread being measured.
std::atomic<std::size_t> largest{0};
// Runs inside the allocator, so it must not allocate. A failed exchange reloads the current
// maximum into seen, and the loop ends once the size is stored or no longer larger.
void on_malloc(const volatile void*, std::size_t size) {
    if (!measuring) return;
    std::size_t seen = largest.load();
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
}
// Does nothing, but the hooks are installed as a pair.
void on_free(const volatile void*) {}
#endif

SignedDecree board_decree(const crypto::Ed25519KeyPair& key, const CommunityId& id, std::size_t text_bytes) {
    return sign_decree(key, id, 1, 1, decree::SetBoard{std::string(text_bytes, 'a')});
}

TEST(ChannelSync, DecreesPayloadOfExactlyTheLimitIsSent) {
    Community c;
    payload::Decrees decrees;
    for (int i = 0; i < 100; ++i) decrees.decrees.push_back(board_decree(c.owner, c.id(), 300));
    decrees.decrees.push_back(board_decree(c.owner, c.id(), 1000));
    // Measures the payload with a 1000-letter last text. Each further letter adds one byte, so the
    // distance to the limit is the number of letters to add. This holds while the text length
    // stays between 128 and 16,383, where its varint takes two bytes.
    const std::size_t size = encode_channel_sync(decrees)->size();
    // Grow the last text to land on the limit (its length stays a 2-byte varint).
    decrees.decrees.back() = board_decree(c.owner, c.id(), 1000 + CHANNEL_SYNC_LIMIT - size);
    auto exact = encode_channel_sync(decrees);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), CHANNEL_SYNC_LIMIT);
    auto back = decode_channel_sync(*exact);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<payload::Decrees>(*back), decrees);

    // One letter more makes 49,153 bytes, the smallest size the encoder refuses.
    decrees.decrees.back() = board_decree(c.owner, c.id(), 1001 + CHANNEL_SYNC_LIMIT - size);
    EXPECT_FALSE(encode_channel_sync(decrees));
    // The extra byte follows a complete payload and would be ignored as a leftover, so the refusal
    // can come from the decoder's own length check alone.
    std::vector<std::uint8_t> too_long = *exact;
    too_long.push_back(0);
    EXPECT_FALSE(decode_channel_sync(too_long));
}

TEST(ChannelSync, DecodingIgnoresWhatItCannotReadAndWhatFollows) {
    Community c;
    PostStamp stamp;
    const SignedMessage message =
        sign_community_post(c.owner, c.id(), CHAT, "Ana", "hola", 1'800'000'000'000, stamp).value();
    auto bytes = encode_channel_sync(payload::Message{message}).value();
    bytes.insert(bytes.end(), {1, 2, 3});
    auto decoded = decode_channel_sync(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::get<payload::Message>(*decoded).message, message);

    // 6 is the first tag without a payload type. In the long varint the fifth byte adds 0x10 <<
    // 28, which is 2^32, one more than 32 bits can hold.
    const std::vector<std::uint8_t> rows[] = {
        {6, 0},                    // unknown tag
        {0x80, 0x80, 0x80, 0x80, 0x10},  // a tag varint too long for 32 bits
        {},                        // nothing
        {3, 1},                    // history promising a message it lacks
        {4, 1, 0},                 // a truncated decree
    };
    for (const auto& row : rows) EXPECT_FALSE(decode_channel_sync(row));
}

TEST(ChannelSync, HugeAnnouncedCountReservesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    // Static, so the hooks are installed once per process even when the test is repeated. They
    // stay installed afterwards, and the flag keeps them idle.
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    ASSERT_TRUE(hooked);
    // Summary of 1,000,000 entries, then a few bytes of the first one.
    const std::vector<std::uint8_t> bytes = {2, 0xc0, 0x84, 0x3d, 1, 5, 2, 7, 3, 9};
    // The count bytes give 64 + (4 << 7) + (61 << 14) = 1,000,000, while six bytes are left. The
    // reserve is skipped, and the reads fail when those bytes run out.
    ASSERT_EQ(bytes.size(), 10u);
    largest = 0;
    // The flag is up around the decoding alone, so allocations by the test framework and by the
    // input vector do not count.
    measuring = true;
    const auto decoded = decode_channel_sync(bytes);
    measuring = false;
    EXPECT_FALSE(decoded);
    // Low enough to catch the capped reserve as well, which would ask for about 1 MiB.
    EXPECT_LT(largest.load(), 4096u);
    // The hooks do see the decoder's allocations: a true count is reserved.
    std::vector<std::uint8_t> honest = {2, 100};
    // Each entry is two one-byte varints, so 200 bytes remain for a count of 100 and the reserve
    // goes ahead.
    for (int i = 0; i < 100; ++i) honest.insert(honest.end(), {1, 2});
    largest = 0;
    measuring = true;
    EXPECT_TRUE(decode_channel_sync(honest));
    measuring = false;
    EXPECT_GE(largest.load(), 100 * sizeof(payload::SummaryEntry));
#else
    GTEST_SKIP() << "needs the sanitizer's allocation hooks";
#endif
}

TEST(ChannelSync, HistorySplitsWithinTheBudget) {
    Community c;
    std::vector<SignedDeletion> deletions;
    for (int i = 0; i < 1000; ++i) {
        MessageNumber number{};
        // 1000 deletions do not fit in one byte, so the index is spread over two to keep the
        // numbers distinct.
        number[0] = static_cast<std::uint8_t>(i);
        number[1] = static_cast<std::uint8_t>(i >> 8);
        deletions.push_back(sign_message_deletion(c.owner, c.id(), CHAT, number));
    }
    // The expected split rests on this size: 422 × 114 = 48,108 fits the budget of 48,128 and a
    // 423rd does not.
    ASSERT_EQ(signed_deletion_size(deletions[0]), 114u);
    PostStamp stamp;
    std::vector<SignedMessage> messages;
    for (int i = 0; i < 3; ++i)
        messages.push_back(sign_community_post(c.owner, c.id(), CHAT, "Ana", "hola", 1'000, stamp).value());
    const auto payloads = history_payloads(messages, deletions);
    ASSERT_EQ(payloads.size(), 3u);
    // 1000 - 2 × 422 leaves 156 deletions, or 17,784 bytes, so the third batch has room for the
    // three messages that follow.
    const std::size_t deletion_counts[] = {422, 422, 156};
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        EXPECT_LT(payloads[i].size(), CHANNEL_SYNC_LIMIT);
        const auto history = std::get<payload::History>(decode_channel_sync(payloads[i]).value());
        EXPECT_EQ(history.deletions.size(), deletion_counts[i]);
        EXPECT_EQ(history.messages.size(), i == 2 ? 3u : 0u);
    }
    // Nothing to send gives no payload at all, not one with an empty history.
    EXPECT_TRUE(history_payloads({}, {}).empty());
}

TEST(MemberProof, HoldsForOneCommunityRoomAndSlot) {
    Community c, other;
    const auto member = crypto::Ed25519KeyPair::generate();
    std::array<std::uint8_t, 32> room_id{}, room_key{}, other_key{};
    room_id.fill(1);
    room_key.fill(2);
    other_key.fill(3);
    const wire::MemberProof proof = sign_member_proof(member, c.id(), room_id, room_key, 3);
    const ProofCheck ok = verify_member_proof(proof, c.id(), room_id, room_key, 3);
    EXPECT_EQ(ok.kind, ProofCheck::Kind::Member);
    EXPECT_EQ(ok.key, member.public_key());
    // Each of these checks changes one value against the proof that passed: the slot, the room
    // key, then the community.
    EXPECT_FALSE(verify_member_proof(proof, c.id(), room_id, room_key, 4).valid());
    EXPECT_FALSE(verify_member_proof(proof, c.id(), room_id, other_key, 3).valid());
    EXPECT_FALSE(verify_member_proof(proof, other.id(), room_id, room_key, 3).valid());
    // Signed correctly, but naming another community.
    const wire::MemberProof foreign = sign_member_proof(member, other.id(), room_id, room_key, 3);
    // The signature matches what the proof itself states, so the comparison of community ids is
    // what refuses it.
    EXPECT_FALSE(verify_member_proof(foreign, c.id(), room_id, room_key, 3).valid());
    // The same call makes both kinds of proof; the owner's key equals the community id, and that
    // alone turns Member into Founder.
    const wire::MemberProof founder = sign_member_proof(c.owner, c.id(), room_id, room_key, 3);
    EXPECT_EQ(verify_member_proof(founder, c.id(), room_id, room_key, 3).kind, ProofCheck::Kind::Founder);
}

}  // namespace
}  // namespace tolvenar::community
