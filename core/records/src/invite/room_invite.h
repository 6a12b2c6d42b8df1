// Room invites: the host's address and the 32-byte room key, as a payload,
// as a "tolvenar://sala/" link, and the link forms people paste.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/core_error.h"
#include "invite/endpoint_addr.h"
#include "result/result.h"
#include "secret/secure_bytes.h"

namespace tolvenar::invite {

inline constexpr std::string_view ROOM_LINK_PREFIX = "tolvenar://sala/";
inline constexpr std::string_view PLAIN_INVITE_PREFIX = "tolvenar2:";
inline constexpr std::size_t INVITE_CHECK_BYTES = 4;

inline constexpr const char* INVITE_FROM_OTHER_VERSION = "that invite is from another version of Tolvenar";

struct RoomInvite {
    EndpointAddr addr;
    SecretArray<32> key;  // proof of invitation

    RoomInvite clone() const { return RoomInvite{addr, key.clone()}; }
    bool operator==(const RoomInvite&) const = default;
};

// The payload: the address's wire form, then the 32 key bytes raw.
SecureBytes encode_invite(const RoomInvite& invite);

struct DecodedInvite {
    RoomInvite invite;
    std::span<const std::uint8_t> rest;  // what followed the key, untouched
};
// Fails with the Note "that invite is from another version of Tolvenar".
Result<DecodedInvite, CoreError> decode_room_invite(std::span<const std::uint8_t> payload);

// The first 4 bytes of the unkeyed BLAKE3 hash.
std::array<std::uint8_t, INVITE_CHECK_BYTES> invite_check(std::span<const std::uint8_t> payload);

// "tolvenar://sala/" and base64url of the payload and its check.
std::string invite_link_text(const RoomInvite& invite);

// A web address whose part after "#" holds an app link becomes that app
// link; any other text comes back unchanged.
std::string web_link_to_app_link(std::string_view text);

// The last path segment of a "tolvenar://" link, or none.
std::optional<std::string_view> link_payload_segment(std::string_view text);

}  // namespace tolvenar::invite
