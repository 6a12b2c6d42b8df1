// The room proofs of the own look: each is built once per room and slot,
// and what the other members check holds.
#include "levels/proofs.h"

#include "documents/badge_proof.h"
#include "documents/test_signing.h"
#include "identity/id_text.h"
#include "protocol/room_auth.h"
#include "util/stamp.h"

#include <gtest/gtest.h>

namespace tolvenar::levels {
namespace {

std::array<std::uint8_t, 32> room(std::uint8_t fill) {
    std::array<std::uint8_t, 32> key{};
    key.fill(fill);
    return key;
}

struct HeldCertificate {
    HeldCertificate(std::uint64_t expires_in = 3600) {
        state.authority_key = documents::testing::test_maker_key();
        const std::uint64_t now = util::unix_seconds_now();
        identity::IdentityKey key = identity::IdentityKey::generate();
        wire::Signed certificate = documents::testing::maker_signed(
            "tolvenar-nivel/1\nclave " + identity::id_text(key.user_id()) + "\nnivel 7\nhora " +
            std::to_string(now) + "\ncaduca " + std::to_string(now + expires_in));
        state.level_certificate.emplace(HeldLevelCertificate{std::move(certificate), std::move(key), 7,
                                                             now + expires_in});
    }
    LevelsState state;
};

TEST(LevelProof, BuiltOncePerRoomAndSlotAndCheckedByTheOthers) {
    HeldCertificate held;
    const std::uint64_t now = util::unix_seconds_now();
    const auto key = room(1);
    auto first = build_level_proof(held.state, false, key, 3, now);
    ASSERT_TRUE(first);
    const auto checked = protocol::verify_room_badge(*first, *held.state.authority_key, key, 3, now);
    EXPECT_TRUE(checked.valid);
    EXPECT_EQ(checked.level, 7u);
    EXPECT_FALSE(protocol::verify_room_badge(*first, *held.state.authority_key, key, 4, now).valid);

    // A second build for the same room and slot is the kept one: no new
    // signature is made (the marked binding comes back).
    held.state.proof_cache.find(key)->proof.binding = {1, 2, 3};
    auto again = build_level_proof(held.state, false, key, 3, now);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->binding, (wire::Bytes{1, 2, 3}));
    // Another slot or room binds anew.
    for (const auto& [name, room_key, slot] :
         {std::tuple{"slot", key, std::uint16_t{4}}, std::tuple{"room", room(2), std::uint16_t{3}}}) {
        SCOPED_TRACE(name);
        auto other = build_level_proof(held.state, false, room_key, slot, now);
        ASSERT_TRUE(other);
        EXPECT_NE(other->binding, first->binding);
        EXPECT_TRUE(protocol::verify_room_badge(*other, *held.state.authority_key, room_key, slot, now).valid);
    }
}

// The call and a channel room asking in turn each keep their own proof:
// only the first ask of each signs.
TEST(LevelProof, RoomsAskingInTurnKeepTheirOwnProofs) {
    HeldCertificate held;
    const std::uint64_t now = util::unix_seconds_now();
    const auto call = room(1), channel = room(2);
    std::optional<wire::BadgeProof> first_call, first_channel;
    for (int turn = 0; turn < 10; ++turn) {
        auto in_call = build_level_proof(held.state, false, call, 3, now);
        auto in_channel = build_level_proof(held.state, false, channel, 5, now);
        ASSERT_TRUE(in_call && in_channel);
        if (turn == 0) {
            first_call = in_call;
            first_channel = in_channel;
        }
        EXPECT_EQ(in_call->binding, first_call->binding);
        EXPECT_EQ(in_channel->binding, first_channel->binding);
    }
    EXPECT_EQ(held.state.proof_cache.built(), 2u);
    // A new slot in one room replaces that room's proof only.
    ASSERT_TRUE(build_level_proof(held.state, false, call, 4, now));
    ASSERT_TRUE(build_level_proof(held.state, false, channel, 5, now));
    EXPECT_EQ(held.state.proof_cache.built(), 3u);
    EXPECT_EQ(held.state.proof_cache.size(), 2u);
    // More rooms than the bound: the oldest goes, the count stays bounded.
    for (std::uint8_t fill = 10; fill < 10 + PerRoomProofs<LevelProofCache>::ROOMS + 4; ++fill)
        ASSERT_TRUE(build_level_proof(held.state, false, room(fill), 1, now));
    EXPECT_EQ(held.state.proof_cache.size(), PerRoomProofs<LevelProofCache>::ROOMS);
}

TEST(LevelProof, NoneWhileOffExpiredOrWithoutTheMakerKey) {
    const std::uint64_t now = util::unix_seconds_now();
    const auto key = room(1);
    {
        HeldCertificate held;
        EXPECT_FALSE(build_level_proof(held.state, true, key, 3, now));
        EXPECT_TRUE(build_level_proof(held.state, false, key, 3, now));
        // Past its expiry it stops being proven, kept proof or not.
        EXPECT_FALSE(build_level_proof(held.state, false, key, 3, held.state.level_certificate->expires_at));
        held.state.authority_key.reset();
        EXPECT_FALSE(build_level_proof(held.state, false, key, 3, now));
    }
    LevelsState empty;
    empty.authority_key = documents::testing::test_maker_key();
    EXPECT_FALSE(build_level_proof(empty, false, key, 3, now));
}

TEST(BadgeProof, ComparedOnEveryFieldThatIsSent) {
    const wire::BadgeProof base{documents::testing::maker_signed("texto"), std::string("pionero"), true, {9, 9}};
    EXPECT_TRUE(badge_proof_eq(std::nullopt, std::nullopt));
    EXPECT_FALSE(badge_proof_eq(base, std::nullopt));
    EXPECT_TRUE(badge_proof_eq(base, base));
    const struct {
        const char* name;
        std::function<void(wire::BadgeProof&)> change;
    } rows[] = {
        {"by_name", [](wire::BadgeProof& p) { p.by_name = false; }},
        {"worn", [](wire::BadgeProof& p) { p.worn.reset(); }},
        {"status text", [](wire::BadgeProof& p) { p.status.text += "x"; }},
        {"status signature", [](wire::BadgeProof& p) { p.status.signature[0] ^= 1; }},
        {"binding", [](wire::BadgeProof& p) { p.binding = {9}; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        wire::BadgeProof changed = base;
        row.change(changed);
        EXPECT_FALSE(badge_proof_eq(base, changed));
    }
}

}  // namespace
}  // namespace tolvenar::levels
