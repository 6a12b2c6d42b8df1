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

#include "community/keys.h"
#include "crypto/ed25519.h"
#include "secret/secure_bytes.h"
#include "settings_store/stored.h"

namespace tolvenar::communities {

std::string to_hex_lower(std::span<const std::uint8_t> bytes);
// Either case; none for an odd length or any other character.
std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);

// 128 hex digits whose first 32 bytes are a curve point; none otherwise.
std::optional<community::CommunityKeys> parse_community_keys_hex(std::string_view text);
std::optional<community::CommunityId> community_invite_id(std::string_view keys_text);
// Keys texts parsed so far in this process (both calls above count).
std::uint64_t community_keys_parsed();
// The owner key made from `owner` (exactly 32 bytes of hex); not compared
// with the community id here.
std::optional<crypto::Ed25519KeyPair> saved_community_owner_key(const settings_store::SavedCommunity& community);

// The first saved community whose keys give `id`, or null.
const settings_store::SavedCommunity* find_saved_community(
    const std::vector<settings_store::SavedCommunity>& communities, const community::CommunityId& id);
settings_store::SavedCommunity* find_saved_community(std::vector<settings_store::SavedCommunity>& communities,
                                              const community::CommunityId& id);

}  // namespace tolvenar::communities
