// Records of other modules that the settings store keeps, named in one place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/user_id.h"
#include "secret/secure_bytes.h"
#include "wire/records.h"

namespace tolvenar::settings_store {

// The 32 bytes of an ID (an Ed25519 public key) as the records keep them:
// plain bytes, so that the records have a default value; they are only
// made from texts that decode_id_text accepted.
using UserId = std::array<std::uint8_t, 32>;

// The device's identity key; the store uses only its 32 secret bytes.
using IdentityKey = identity::IdentityKey;

// The 52-character lower-case z-base-32 text of an ID.
std::string write_id_text(const UserId& id);

// Reads an ID text by the identity module's rule: white space trimmed,
// letters folded to lower case, 32 bytes that form a valid public key.
std::optional<UserId> decode_id_text(std::string_view text);

// A maker-signed document (a text and its signature bytes) and the profile
// decoration, as the room protocol carries them.
using Signed = wire::Signed;
using Decor = wire::Decor;

}  // namespace tolvenar::settings_store
