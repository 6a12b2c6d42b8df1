// A saved community's binary values as the settings keep them, in hex: the
// hex conversions, the stored keys and owner key read back, and the id by
// which every screen and task finds a saved community.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ajustes/stored.h"
#include "comunidad/keys.h"
#include "crypto/ed25519.h"
#include "secret/secure_bytes.h"

namespace tolvenar::store {

std::string to_hex_lower(std::span<const std::uint8_t> bytes);
// Either case; none for an odd length or any other character.
std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);

// 128 hex digits whose first 32 bytes are a curve point; none otherwise.
std::optional<comunidad::CommunityKeys> parse_community_keys_hex(std::string_view text);
std::optional<comunidad::CommunityId> community_invite_id(std::string_view keys_text);
// The owner key made from `owner` (exactly 32 bytes of hex); not compared
// with the community id here.
std::optional<crypto::Ed25519KeyPair> saved_community_owner_key(const ajustes::SavedCommunity& community);

// The first saved community whose keys give `id`, or null.
const ajustes::SavedCommunity* find_saved_community(const std::vector<ajustes::SavedCommunity>& communities,
                                                    const comunidad::CommunityId& id);
ajustes::SavedCommunity* find_saved_community(std::vector<ajustes::SavedCommunity>& communities,
                                              const comunidad::CommunityId& id);

}  // namespace tolvenar::store
