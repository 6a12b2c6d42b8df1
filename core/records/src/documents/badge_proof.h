// A room member's badge proof: its maker-signed status document, bound by
// the member's own signature to one room and one member slot, so that a
// proof copied into another room or slot fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "documents/badges.h"
#include "documents/maker_key.h"
#include "documents/status_document.h"
#include "identity/user_id.h"
#include "wire/records.h"

namespace tolvenar::documents {

// The digest a member signs to bind its status document, worn badge and
// by-name choice to a room and slot. The same on every peer.
std::array<std::uint8_t, 32> room_badge_binding(std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
                                                const wire::Signed& status, const std::optional<std::string>& worn,
                                                bool by_name);

struct CheckedBadgeProof {
    std::optional<Badge> badge;        // the badge the member wears
    std::vector<std::string> rewards;  // sorted, distinct reward ids the member owns
    identity::UserId member;           // the device that signed
    std::optional<Sanction> sanction;  // present only while active
    std::optional<std::uint32_t> level;
    bool by_name = false;
};

// None when the status document fails, or the binding was not made by the
// document's device for this room key and slot.
std::optional<CheckedBadgeProof> verify_badge_proof(const wire::BadgeProof& proof, const MakerKey& key,
                                                    std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
                                                    std::uint64_t now);

}  // namespace tolvenar::documents
