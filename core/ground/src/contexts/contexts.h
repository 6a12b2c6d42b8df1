// Every fixed context, salt and label of the network side. They decide short
// codes, record names, record keys, room authentication and room ids, so
// every peer must hold exactly these bytes, forever: never change one.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvenar::contexts {

// BLAKE3 key-derivation contexts of the short codes.
inline constexpr std::string_view ROOM_CODE_CONTEXT = "tolvenar 2026 room code v1";
inline constexpr std::string_view LINK_CODE_CONTEXT = "tolvenar 2026 phonelink code v1";

// Argon2id salts of the code texts.
inline constexpr std::string_view ROOM_CODE_SALT = "tolvenar 2026 room code argon";
inline constexpr std::string_view LINK_CODE_SALT = "tolvenar 2026 phonelink argon v1";

// BLAKE3 key-derivation contexts of a code record's cipher and tag keys.
inline constexpr std::string_view RECORD_CIPHER_CONTEXT = "tolvenar 2026 record encrypt";
inline constexpr std::string_view RECORD_TAG_CONTEXT = "tolvenar 2026 code record auth tag";

// BLAKE3 key-derivation context of the key that authenticates a joining guest.
inline constexpr std::string_view ROOM_AUTH_CONTEXT = "tolvenar 2026 room auth binding mac";
// BLAKE3 key-derivation context of the digest that binds a badge proof to a room.
inline constexpr std::string_view BADGE_BINDING_CONTEXT = "tolvenar 2026 member badge binding";
// BLAKE3 key-derivation context of a room's id, shared by every host of the room.
inline constexpr std::string_view SINGLE_ROOM_CONTEXT = "tolvenar 2026 room id v1";

// BLAKE3 key-derivation context of the salted tag by which friends in one
// room recognise each other.
inline constexpr std::string_view FRIEND_TAG_CONTEXT = "tolvenar 2026 room friend tag v1";

// TLS keying-material exporter label of the connection binding value.
inline constexpr std::string_view EXPORTER_LABEL = "EXPORTER-tolvenar-room";

// SHA-256 prefix of the sealed envelope's key; the opening side uses the same.
inline constexpr std::string_view SEAL_KEY_CONTEXT = "tolvenar seal v1";

namespace detail {
constexpr bool printable_ascii(std::string_view text) {
    for (char c : text)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}
constexpr bool fixed(std::string_view text, std::size_t length) {
    return text.size() == length && printable_ascii(text);
}
}  // namespace detail

static_assert(detail::fixed(ROOM_CODE_CONTEXT, 26));
static_assert(detail::fixed(LINK_CODE_CONTEXT, 31));
static_assert(detail::fixed(ROOM_CODE_SALT, 29));
static_assert(detail::fixed(LINK_CODE_SALT, 32));
static_assert(detail::fixed(RECORD_CIPHER_CONTEXT, 28));
static_assert(detail::fixed(RECORD_TAG_CONTEXT, 34));
static_assert(detail::fixed(ROOM_AUTH_CONTEXT, 35));
static_assert(detail::fixed(BADGE_BINDING_CONTEXT, 34));
static_assert(detail::fixed(SINGLE_ROOM_CONTEXT, 24));
static_assert(detail::fixed(FRIEND_TAG_CONTEXT, 32));
static_assert(detail::fixed(EXPORTER_LABEL, 22));
static_assert(detail::fixed(SEAL_KEY_CONTEXT, 16));

}  // namespace tolvenar::contexts
