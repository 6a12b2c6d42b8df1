// Keyed digests that tie a guest's proof of the room key to one connection,
// and a level proof to one room and member slot.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "documents/maker_key.h"
#include "wire/records.h"

namespace tolvenar::protocol {

using RoomAuthCode = std::array<std::uint8_t, 32>;

// What a guest sends in its greeting to show that it knows `room_key`, for
// the connection whose exporter gave `binding`.
RoomAuthCode room_auth_mac(std::span<const std::uint8_t, 32> room_key, std::span<const std::uint8_t, 32> binding);

// Looks at all 32 bytes whatever they hold, so the time taken tells nothing.
bool room_auth_mac_verify(std::span<const std::uint8_t, 32> room_key, std::span<const std::uint8_t, 32> binding,
                          std::span<const std::uint8_t, 32> received);

struct RoomBadgeCheck {
    bool valid = false;
    std::uint32_t level = 0;  // meaningful only when valid
};

// A level proof: the member's level certificate, signed over the badge
// binding for this room key and the sender's slot by the key it certifies.
RoomBadgeCheck verify_room_badge(const wire::BadgeProof& proof, const documents::MakerKey& authority,
                                 std::span<const std::uint8_t, 32> room_key, std::uint16_t slot, std::uint64_t now);

// A text longer than 2048 bytes becomes absent.
std::optional<std::string> limit_optional_text_2048(std::optional<std::string> text);

}  // namespace tolvenar::protocol
