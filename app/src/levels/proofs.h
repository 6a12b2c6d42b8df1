// The proofs a member hands each room of its own look: the worn badge,
// sanction and reward decorations from the maker-signed status document,
// or the level from the held level certificate. Each is bound to one room
// key and slot, and kept per room so that an unchanged frame neither hashes
// nor signs.
#pragma once

#include "documents/status_document.h"
#include "identity/user_id.h"
#include "levels/levels_state.h"
#include "secret/secure_bytes.h"
#include "settings_store/stored.h"
#include "wire/records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tolvenar::levels {

struct BadgeProofCache {
    SecretArray<32> room_key;
    std::uint16_t slot = 0;
    wire::Bytes status_signature;
    std::optional<std::string> worn;
    bool by_name = false;
    wire::BadgeProof proof;
};
using BadgeProofs = PerRoomProofs<BadgeProofCache>;

// The proof of the worn badge, signed by the identity; none without a
// status document, or when no badge is worn, no sanction is in force and
// no reward decoration is worn (`wears_reward`). `now`: Unix seconds.
std::optional<wire::BadgeProof> build_badge_proof(const std::optional<documents::StatusDocument>& own_status,
                                                  const identity::IdentityKey& identity,
                                                  std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
                                                  const settings_store::Stored& settings, bool wears_reward,
                                                  std::uint64_t now, BadgeProofs& cache);

// The proof of the level, signed by the certificate's own key; none with
// levels off, without a certificate, without the maker's key or once the
// certificate has expired.
std::optional<wire::BadgeProof> build_level_proof(LevelsState& state, bool levels_off,
                                                  std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
                                                  std::uint64_t now);

// Equal when both are none, or by_name, the status text and signature,
// worn and binding all agree.
bool badge_proof_eq(const std::optional<wire::BadgeProof>& a, const std::optional<wire::BadgeProof>& b);

}  // namespace tolvenar::levels
