/*
 * Builds the signed proofs that show a room's members the worn badge, a sanction, a reward
 * decoration or the level. Both builders take the same path: they first decide whether there is
 * anything to prove, then look for a kept proof of this room, and only on a mismatch bind the
 * signed document to the room key and slot, sign that binding and keep the result. Because the
 * checks run before the lookup, a kept proof is not returned once its grounds are gone.
 */
#include "levels/proofs.h"

#include "documents/badge_proof.h"
#include "documents/badges.h"

namespace tolvenar::levels {

std::optional<wire::BadgeProof> build_badge_proof(const std::optional<documents::StatusDocument>& own_status,
                                                  const identity::IdentityKey& identity,
                                                  std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
                                                  const settings_store::Stored& settings, bool wears_reward,
                                                  std::uint64_t now, BadgeProofs& cache) {
    if (!settings.page_status || !own_status) return std::nullopt;
    const auto& sanction = own_status->sanction;
    const bool in_force = sanction && documents::sanction_active(*sanction, now);
    // A restriction in force takes the badge out of the proof but does not stop the proof: worn
    // stays empty while in_force still passes the check below. When it ends, a badge still set
    // fills worn again, which no longer matches the kept entry and forces a new signature.
    const bool restricted = in_force && sanction->kind == documents::SanctionKind::Restriction;
    std::optional<std::string> worn;
    if (!restricted && settings.badge_worn && documents::find_badge_by_name(own_status->badges, *settings.badge_worn))
        worn = settings.badge_worn;
    // A sanction in force is proven too, so that the others see it.
    if (!worn && !in_force && !wears_reward) return std::nullopt;
    const wire::Signed& status = *settings.page_status;
    // These are the inputs of the binding below, so one added there must be compared and stored
    // here too; otherwise a stale signature would come back.
    if (const BadgeProofCache* kept = cache.find(room_key); kept && kept->slot == slot &&
        kept->status_signature == status.signature && kept->worn == worn && kept->by_name == settings.badge_by_name)
        return kept->proof;
    const auto binding = documents::room_badge_binding(room_key, slot, status, worn, settings.badge_by_name);
    const auto signature = identity.sign(binding);
    // Copies worn, so it has to come before the put below moves it away.
    wire::BadgeProof proof{status, worn, settings.badge_by_name, wire::Bytes(signature.begin(), signature.end())};
    cache.put(BadgeProofCache{SecretArray<32>(room_key), slot, status.signature, std::move(worn),
                              settings.badge_by_name, proof});
    return proof;
}

std::optional<wire::BadgeProof> build_level_proof(LevelsState& state, bool levels_off,
                                                  std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
                                                  std::uint64_t now) {
    if (levels_off || !state.level_certificate || !state.authority_key) return std::nullopt;
    const HeldLevelCertificate& held = *state.level_certificate;
    // Verified when it was taken and unchanged since: only its expiry moves.
    if (now >= held.expires_at) return std::nullopt;
    // In a level proof worn and by_name are constants, so they need no comparing.
    if (const LevelProofCache* kept = state.proof_cache.find(room_key);
        kept && kept->slot == slot && kept->certificate_signature == held.certificate.signature)
        return kept->proof;
    const auto binding = documents::room_badge_binding(room_key, slot, held.certificate, std::nullopt, true);
    const auto signature = held.key.sign(binding);
    wire::BadgeProof proof{held.certificate, std::nullopt, true, wire::Bytes(signature.begin(), signature.end())};
    state.proof_cache.put(LevelProofCache{SecretArray<32>(room_key), slot, held.certificate.signature, proof});
    return proof;
}

bool badge_proof_eq(const std::optional<wire::BadgeProof>& a, const std::optional<wire::BadgeProof>& b) {
    if (!a || !b) return !a && !b;
    return a->by_name == b->by_name && a->status.text == b->status.text && a->status.signature == b->status.signature &&
           a->worn == b->worn && a->binding == b->binding;
}

}  // namespace tolvenar::levels
