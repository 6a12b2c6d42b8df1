// The keys of the user's saved rooms: the 128 hexadecimal digits of a saved
// room's "keys" text hold the room's identity secret and its room key. The
// decoded set is secret material and zeroes itself when dropped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "guest/call_task.h"
#include "secret/secure_bytes.h"
#include "session/session.h"
#include "settings_store/secret_text.h"
#include "settings_store/stored.h"

namespace tolvenar::social {

struct RoomKeys {
    // The Ed25519 secret of the room's identity: the room keeps its endpoint
    // address whoever hosts it.
    SecretArray<32> identity_secret;
    std::array<std::uint8_t, 32> endpoint_id{};  // its public key
    // The key of the room's invites and the input of its short code.
    SecretArray<32> room_secret;

    // The key set the room engine hosts or opens a saved room with.
    session::RoomKeySet key_set() const;
    // The same for a join that may have to take the room over.
    guest::SavedRoomKeys join_keys() const;
};

// None when the text is absent, is not hexadecimal, or does not hold
// exactly 64 bytes. Either case of digits is read.
std::optional<RoomKeys> saved_room_keys(const settings_store::SavedRoom& room);

// The "keys" text of a room: lower-case hexadecimal of the identity secret
// followed by the room key, written straight into zeroing storage.
settings_store::SecretText saved_room_keys_text(std::span<const std::uint8_t, 32> identity_secret,
                                         std::span<const std::uint8_t, 32> room_key);

}  // namespace tolvenar::social
