// The community invite link: "tolvenar://comunidad/" and the checked
// base64url text of the community id and secret. Written here; the
// communities engine reads it, and room-invite parsing only detects it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "secret/secure_bytes.h"

namespace tolvenar::invite {

inline constexpr std::string_view COMMUNITY_LINK_PREFIX = "tolvenar://comunidad/";
inline constexpr std::size_t MAX_COMMUNITY_LINK_BYTES = 512;

// What a community invite carries: the owner's Ed25519 public key, then the
// secret every member holds.
struct CommunityKeys {
    std::array<std::uint8_t, 32> id{};
    SecretArray<32> secret;

    CommunityKeys clone() const { return CommunityKeys{id, secret.clone()}; }
    // All 64 bytes, in constant time.
    bool operator==(const CommunityKeys& other) const;
};

// The payload text of a community link, or none. Neither trims nor maps
// web links; its callers do.
std::optional<std::string_view> community_invite_body(std::string_view text);

// Always 112 characters.
std::string community_invite_text(const CommunityKeys& keys);

}  // namespace tolvenar::invite
