/*
 * Ties a status document to one room and slot, and checks such a proof for the receiver. Both
 * sides hash the same fields in the same order. The verifier first parses the status document,
 * then uses the id found in it as the key for the binding signature, and only then fills in the
 * result.
 */
#include "documents/badge_proof.h"

#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "crypto/ed25519.h"

namespace tolvenar::documents {
namespace {

template <class T>
std::array<std::uint8_t, sizeof(T)> little_endian(T value) {
    std::array<std::uint8_t, sizeof(T)> out;
    // The low byte goes first whatever the host's byte order, so peers hash the same bytes: slot
    // 0x0102 becomes 02 01.
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

}  // namespace

std::array<std::uint8_t, 32> room_badge_binding(std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
                                                const wire::Signed& status, const std::optional<std::string>& worn,
                                                bool by_name) {
    const std::uint8_t flags[2] = {static_cast<std::uint8_t>(worn ? 1 : 0), static_cast<std::uint8_t>(by_name ? 1 : 0)};
    auto hasher = crypto::Blake3Hasher::derive_key(contexts::BADGE_BINDING_CONTEXT);
    // The text length goes in before the text, so bytes can't move between the text and what
    // follows it. The worn name comes last and needs no length, and its flag tells an absent name
    // from an empty one.
    hasher.update(room_key)
        .update(little_endian<std::uint16_t>(slot))
        .update(little_endian<std::uint64_t>(status.text.size()))
        .update(status.text)
        .update(status.signature)
        .update(flags);
    if (worn) hasher.update(*worn);
    return hasher.finalize();
}

std::optional<CheckedBadgeProof> verify_badge_proof(const wire::BadgeProof& proof, const MakerKey& key,
                                                    std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
                                                    std::uint64_t now) {
    std::optional<StatusDocument> status = parse_status_document(proof.status, key, now);
    if (!status) return std::nullopt;
    // The fixed-size span below reads exactly this many bytes, so a shorter binding must be turned
    // away first.
    if (proof.binding.size() != crypto::ED25519_SIGNATURE_LEN) return std::nullopt;
    const auto digest = room_badge_binding(room_key, slot, proof.status, proof.worn, proof.by_name);
    if (!crypto::ed25519_verify(status->id.bytes(), digest,
                                std::span<const std::uint8_t, crypto::ED25519_SIGNATURE_LEN>(
                                    proof.binding.data(), crypto::ED25519_SIGNATURE_LEN)))
        return std::nullopt;

    CheckedBadgeProof checked{.badge = std::nullopt,
                              .rewards = owned_reward_ids(*status, now),
                              .member = status->id,
                              .sanction = std::nullopt,
                              .level = status->level,
                              .by_name = proof.by_name};
    if (status->sanction && sanction_active(*status->sanction, now)) checked.sanction = status->sanction;
    // An active sanction hides the badge. A worn name the status document doesn't list leaves the
    // badge empty, yet the proof still passes.
    if (!checked.sanction && proof.worn)
        if (const Badge* badge = find_badge_by_name(status->badges, *proof.worn)) checked.badge = *badge;
    return checked;
}

}  // namespace tolvenar::documents
