// Records that belong to the wire and identity modules, which the settings
// store only keeps. They stand here, in one place, until those modules land;
// switching to theirs is a change of this file alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "secret/secure_bytes.h"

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

// A maker-signed document: a text and its signature bytes.
struct Signed {
    std::string text;
    std::vector<std::uint8_t> signature;
    bool operator==(const Signed&) const = default;
};

// The profile decoration the user wears, as the room protocol carries it.
struct Decor {
    std::uint8_t frame = 0;
    std::uint8_t effect = 0;
    std::uint8_t plate = 0;
    std::uint8_t name_style = 0;
    std::uint8_t name_font = 0;
    std::optional<std::array<std::uint8_t, 6>> colors;  // two RGB colours
    std::string pronouns;
    bool operator==(const Decor&) const = default;
};

// True when nothing is chosen.
bool decor_is_empty(const Decor& decor);

}  // namespace tolvenar::ajustes
