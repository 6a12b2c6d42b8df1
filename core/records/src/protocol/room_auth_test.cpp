/*
 * Checks that connection codes and level proofs hold only in the setting they were made for. Each
 * test starts from a value that verifies, then changes one input, such as the key, the binding,
 * the slot or the expiry, and expects refusal. LevelFixture plays both signers: the maker key
 * issues the certificate, and a generated identity signs the room binding. Time is a constant
 * passed in, so expiry does not depend on the clock.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "documents/badge_proof.h"
#include "documents/document_text.h"
#include "documents/test_signing.h"
#include "identity/id_text.h"
#include "identity/user_id.h"
#include "protocol/room_auth.h"

namespace tolvenar::protocol {
namespace {

using documents::testing::maker_signed;
using documents::testing::test_maker_key;

// Makes repeatable bytes that differ between seeds and between positions: seed 1 gives 1, 14, 27
// and so on. The cast wraps past 255, so the last byte, 1 + 31 * 13 = 404, becomes 148.
std::array<std::uint8_t, 32> filled(std::uint8_t seed) {
    std::array<std::uint8_t, 32> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    return bytes;
}

TEST(RoomAuth, CodeHoldsOnlyForItsKeyAndConnection) {
    const auto key = filled(1);
    const auto binding = filled(2);
    const RoomAuthCode code = room_auth_mac(key, binding);
    EXPECT_TRUE(room_auth_mac_verify(key, binding, code));
    EXPECT_FALSE(room_auth_mac_verify(key, filled(3), code)) << "another connection's binding";
    EXPECT_FALSE(room_auth_mac_verify(filled(4), binding, code)) << "another room's key";
    EXPECT_NE(room_auth_mac(key, filled(3)), code);

    // One flipped bit in each position in turn shows that all 32 bytes take part in the
    // comparison.
    for (std::size_t i = 0; i < code.size(); ++i) {
        SCOPED_TRACE(i);
        RoomAuthCode changed = code;
        changed[i] ^= 0x01;
        EXPECT_FALSE(room_auth_mac_verify(key, binding, changed));
    }
}

constexpr std::uint64_t NOW = 1'800'000'000;

// The holder's key is new for each fixture, so proofs that belong together must come from the same
// one.
struct LevelFixture {
    identity::IdentityKey holder = identity::IdentityKey::generate();
    std::array<std::uint8_t, 32> room_key = filled(9);

    // Builds the certificate text line by line, naming the holder's id, level 42, an issue time
    // 100 seconds before NOW and the expiry given by caduca.
    wire::Signed certificate(std::uint64_t caduca) const {
        return maker_signed(std::string(documents::LEVEL_LABEL) + "\nclave " + identity::id_text(holder.user_id()) +
                            "\nnivel 42\nhora " + std::to_string(NOW - 100) + "\ncaduca " + std::to_string(caduca));
    }

    // The order matters: the digest is taken over the finished status, worn and by_name fields,
    // and only then is the signature stored in binding, which the digest does not cover.
    wire::BadgeProof proof(std::uint16_t slot, std::uint64_t caduca = NOW + 100) const {
        wire::BadgeProof proof{.status = certificate(caduca), .worn = std::nullopt, .by_name = true, .binding = {}};
        const auto digest = documents::room_badge_binding(room_key, slot, proof.status, proof.worn, proof.by_name);
        const auto signature = holder.sign(digest);
        proof.binding.assign(signature.begin(), signature.end());
        return proof;
    }
};

TEST(RoomAuth, LevelProofIsBoundToRoomSlotAndExpiry) {
    const LevelFixture f;
    const auto other_room = filled(10);
    auto longer = f.proof(3);
    // A valid signature with one byte added, and below one with a byte removed, must both be
    // refused for their length.
    longer.binding.push_back(0);
    auto shorter = f.proof(3);
    shorter.binding.pop_back();
    auto worn_changed = f.proof(3);
    // The proof was signed with worn absent. An empty string is present, so the digest must tell
    // the two apart.
    worn_changed.worn = "";
    auto signed_by_stranger = f.proof(3);
    {
        // The stranger signs the correct digest, so only the key is wrong; the certificate still
        // names the fixture's holder.
        const auto stranger = identity::IdentityKey::generate();
        const auto digest = documents::room_badge_binding(f.room_key, 3, signed_by_stranger.status,
                                                          signed_by_stranger.worn, signed_by_stranger.by_name);
        const auto signature = stranger.sign(digest);
        signed_by_stranger.binding.assign(signature.begin(), signature.end());
    }
    // Issued through the same maker_signed helper, but under the status label instead of the level
    // label.
    auto status_document = f.proof(3);
    status_document.status = maker_signed(std::string(documents::STATUS_LABEL) + "\nid " +
                                          identity::id_text(f.holder.user_id()));

    struct Row {
        const char* name;
        wire::BadgeProof proof;
        std::array<std::uint8_t, 32> room_key;
        std::uint16_t slot;
        bool valid;
    };
    // The last two rows fix the expiry edge: a certificate expiring at NOW is already refused, and
    // one expiring at NOW + 1 still holds. The slot and room rows verify an untouched proof in the
    // wrong place.
    const Row rows[] = {
        {"valid", f.proof(3), f.room_key, 3, true},
        {"verified for another slot", f.proof(3), f.room_key, 4, false},
        {"verified in another room", f.proof(3), other_room, 3, false},
        {"binding of 65 bytes", longer, f.room_key, 3, false},
        {"binding of 63 bytes", shorter, f.room_key, 3, false},
        {"worn changed after signing", worn_changed, f.room_key, 3, false},
        {"binding signed by a key the certificate does not name", signed_by_stranger, f.room_key, 3, false},
        {"a status document is no level certificate", status_document, f.room_key, 3, false},
        {"expiry equals now", f.proof(3, NOW), f.room_key, 3, false},
        {"expiry one second later", f.proof(3, NOW + 1), f.room_key, 3, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const RoomBadgeCheck check = verify_room_badge(row.proof, test_maker_key(), row.room_key, row.slot, NOW);
        EXPECT_EQ(check.valid, row.valid);
        // A refused proof has no meaningful level, so 42, the level written in the certificate, is
        // expected only when the check passes.
        if (check.valid) {
            EXPECT_EQ(check.level, 42u);
        }
    }
}

// 2048 bytes pass unchanged, 2049 become absent, and an absent text stays absent.
TEST(RoomAuth, OptionalTextLimit) {
    EXPECT_EQ(limit_optional_text_2048(std::string(2048, 'a')), std::string(2048, 'a'));
    EXPECT_EQ(limit_optional_text_2048(std::string(2049, 'a')), std::nullopt);
    EXPECT_EQ(limit_optional_text_2048(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tolvenar::protocol
