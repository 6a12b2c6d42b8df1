#include "social/saved_rooms.h"

#include <algorithm>

#include "crypto/ed25519.h"
#include "encoding/hex.h"

namespace tolvenar::social {

session::RoomKeySet RoomKeys::key_set() const {
    return session::RoomKeySet{identity_secret.clone(), room_secret.clone(), false};
}

guest::SavedRoomKeys RoomKeys::join_keys() const {
    return guest::SavedRoomKeys{identity_secret.clone(), room_secret.clone(), 0};
}

std::optional<RoomKeys> saved_room_keys(const settings_store::SavedRoom& room) {
    if (!room.keys || room.keys->is_opaque()) return std::nullopt;
    auto bytes = encoding::hex_decode_secret(room.keys->view());
    if (!bytes || bytes->size() != 64) return std::nullopt;
    const auto all = bytes->bytes();
    RoomKeys keys;
    std::copy_n(all.begin(), 32, keys.identity_secret.mutable_bytes().begin());
    std::copy_n(all.begin() + 32, 32, keys.room_secret.mutable_bytes().begin());
    const auto pair = crypto::Ed25519KeyPair::from_seed(keys.identity_secret.bytes());
    std::copy_n(pair.public_key().begin(), 32, keys.endpoint_id.begin());
    return keys;
}

settings_store::SecretText saved_room_keys_text(std::span<const std::uint8_t, 32> identity_secret,
                                         std::span<const std::uint8_t, 32> room_key) {
    SecureBytes raw(64);
    std::copy_n(identity_secret.begin(), 32, raw.mutable_bytes().begin());
    std::copy_n(room_key.begin(), 32, raw.mutable_bytes().begin() + 32);
    SecureBytes digits(128);
    auto chars = digits.mutable_bytes();
    encoding::hex_encode_into(raw.bytes(), std::span<char>(reinterpret_cast<char*>(chars.data()), chars.size()));
    return settings_store::SecretText(std::string_view(reinterpret_cast<const char*>(digits.bytes().data()), 128));
}

}  // namespace tolvenar::social
