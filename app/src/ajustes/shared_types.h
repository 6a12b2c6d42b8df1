// Records of other modules that the settings store keeps. The identity
// types stand here, in one place, until the identity module lands;
// switching to its own is a change of this file alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "secret/secure_bytes.h"
#include "wire/records.h"

namespace tolvenar::ajustes {

// A 32-byte Ed25519 public key that decompresses to a curve point.
using UserId = std::array<std::uint8_t, 32>;

// The device's Ed25519 secret key; the store uses only its 32 bytes.
using IdentityKey = SecretArray<32>;

// The 52-character lower-case z-base-32 text of an ID.
std::string write_id_text(const UserId& id);

// Reads an ID text: white space trimmed, letters folded to lower case,
// z-base-32 decoded to 32 bytes that form a valid public key.
std::optional<UserId> decode_id_text(std::string_view text);

// A maker-signed document (a text and its signature bytes) and the profile
// decoration, as the room protocol carries them.
using Signed = wire::Signed;
using Decor = wire::Decor;

// True when nothing is chosen.
bool decor_is_empty(const Decor& decor);

}  // namespace tolvenar::ajustes
