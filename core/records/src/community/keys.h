// A community's keys: everything derived from its id and secret (the board
// record's keys, the rooms of its channels, the member identities and
// marks), and the two texts people copy: the invite link and the owner key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/ed25519.h"
#include "invite/community_invite.h"
#include "result/result.h"
#include "roles/roles.h"
#include "secret/secure_bytes.h"
#include "task/clock.h"

namespace tolvenar::community {

using invite::CommunityKeys;
using roles::MemberMark;
using CommunityId = std::array<std::uint8_t, 32>;
using MemberKey = std::array<std::uint8_t, 32>;

inline constexpr std::string_view OWNER_KEY_PREFIX = "tolvenar-llave:";
inline constexpr std::size_t MAX_KEY_TEXT_BYTES = 512;

// The wall clock in milliseconds since 1970; 0 before it.
std::uint64_t unix_time_ms(const task::WallClock& clock);
std::uint64_t unix_time_ms_at(task::WallTime time);

// The keys the community's charter record is published under.
struct BoardKeys {
    crypto::Ed25519KeyPair signing;
    SecretArray<32> cipher;
};
BoardKeys community_board_keys(const CommunityKeys& keys);

// The room of one channel, as every member derives it: the seed of the
// room's endpoint key and the room key.
struct ChannelRoomKeys {
    SecretArray<32> identity_seed;
    SecretArray<32> room_key;
};
ChannelRoomKeys channel_room_keys(const CommunityKeys& keys, std::uint16_t channel);

// The key one user signs with in one community (not the owner's).
crypto::Ed25519KeyPair community_identity_key(std::span<const std::uint8_t, 32> identity_seed,
                                              const CommunityId& community);

MemberMark member_mark(std::span<const std::uint8_t, 32> member_key);
bool marks_contain_member(const std::vector<MemberMark>& marks, std::span<const std::uint8_t, 32> member_key);

// Why a pasted key text was refused.
enum class KeyTextError : std::uint8_t {
    NotAnInvite,      // "that text is not a Tolvenar community invite"
    InviteDamaged,    // "the invite is incomplete or was copied wrong"
    NotAnOwnerKey,    // "that text is not a community owner key"
    OwnerKeyDamaged,  // "the key is incomplete or was copied wrong"
};
const char* key_text_error_text(KeyTextError error);

// Base64url of the payload and the first 4 bytes of its BLAKE3 hash.
std::string checked_base64url(std::span<const std::uint8_t> payload);
// Trimmed, strictly decoded, the check matched; none otherwise.
std::optional<SecureBytes> decode_checked_base64url(std::string_view text);

// "tolvenar-llave:" and the checked text of the owner seed and the secret.
std::string owner_key_text(const crypto::Ed25519KeyPair& owner, const SecretArray<32>& secret);

bool is_community_invite_link(std::string_view text);
Result<CommunityKeys, KeyTextError> parse_community_invite(std::string_view text);

struct OwnerKey {
    CommunityKeys keys;  // id: the owner's public key
    crypto::Ed25519KeyPair owner;
};
Result<OwnerKey, KeyTextError> parse_owner_key_text(std::string_view text);

}  // namespace tolvenar::community
