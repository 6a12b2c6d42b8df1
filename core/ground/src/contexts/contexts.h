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

// BLAKE3 key-derivation contexts of the communities: keys derived from the
// community secret, the member marks, the digests every signed community
// record is signed over, the numbers that name records, the kept-message
// archive and the community picture.
inline constexpr std::string_view COMMUNITY_BOARD_CONTEXT = "tolvenar 2026 community board key";
inline constexpr std::string_view COMMUNITY_BOARD_CIPHER_CONTEXT = "tolvenar 2026 community board cipher";
inline constexpr std::string_view CHANNEL_IDENTITY_CONTEXT = "tolvenar 2026 channel room identity";
inline constexpr std::string_view CHANNEL_ROOM_KEY_CONTEXT = "tolvenar 2026 channel room key";
inline constexpr std::string_view COMMUNITY_IDENTITY_CONTEXT = "tolvenar 2026 community member identity";
inline constexpr std::string_view MEMBER_MARK_CONTEXT = "tolvenar 2026 community member mark";
inline constexpr std::string_view CHARTER_DIGEST_CONTEXT = "tolvenar 2026 community charter signature";
inline constexpr std::string_view DECREE_DIGEST_CONTEXT = "tolvenar 2026 community decree signature";
inline constexpr std::string_view DECREE_NUMBER_CONTEXT = "tolvenar 2026 community decree number";
inline constexpr std::string_view MESSAGE_DIGEST_CONTEXT = "tolvenar 2026 channel message signature";
inline constexpr std::string_view MESSAGE_NUMBER_CONTEXT = "tolvenar 2026 channel message number";
inline constexpr std::string_view DELETION_DIGEST_CONTEXT = "tolvenar 2026 channel deletion signature";
inline constexpr std::string_view MEMBER_PROOF_CONTEXT = "tolvenar 2026 community member proof";
inline constexpr std::string_view ARCHIVE_NAME_CONTEXT = "tolvenar 2026 kept messages file name";
inline constexpr std::string_view ARCHIVE_SEAL_CONTEXT = "tolvenar 2026 kept messages seal key";
inline constexpr std::string_view PICTURE_CHUNK_KEY_CONTEXT = "tolvenar 2026 community picture chunk key";
inline constexpr std::string_view PICTURE_CIPHER_CONTEXT = "tolvenar 2026 community picture cipher";
inline constexpr std::string_view PICTURE_ID_CONTEXT = "tolvenar 2026 community picture id";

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
static_assert(detail::fixed(COMMUNITY_BOARD_CONTEXT, 33));
static_assert(detail::fixed(COMMUNITY_BOARD_CIPHER_CONTEXT, 36));
static_assert(detail::fixed(CHANNEL_IDENTITY_CONTEXT, 35));
static_assert(detail::fixed(CHANNEL_ROOM_KEY_CONTEXT, 30));
static_assert(detail::fixed(COMMUNITY_IDENTITY_CONTEXT, 39));
static_assert(detail::fixed(MEMBER_MARK_CONTEXT, 35));
static_assert(detail::fixed(CHARTER_DIGEST_CONTEXT, 41));
static_assert(detail::fixed(DECREE_DIGEST_CONTEXT, 40));
static_assert(detail::fixed(DECREE_NUMBER_CONTEXT, 37));
static_assert(detail::fixed(MESSAGE_DIGEST_CONTEXT, 39));
static_assert(detail::fixed(MESSAGE_NUMBER_CONTEXT, 36));
static_assert(detail::fixed(DELETION_DIGEST_CONTEXT, 40));
static_assert(detail::fixed(MEMBER_PROOF_CONTEXT, 36));
static_assert(detail::fixed(ARCHIVE_NAME_CONTEXT, 37));
static_assert(detail::fixed(ARCHIVE_SEAL_CONTEXT, 36));
static_assert(detail::fixed(PICTURE_CHUNK_KEY_CONTEXT, 41));
static_assert(detail::fixed(PICTURE_CIPHER_CONTEXT, 38));
static_assert(detail::fixed(PICTURE_ID_CONTEXT, 34));

// One derivation's output must never stand in for another's, so no two
// fixed texts are the same.
inline constexpr std::string_view ALL_CONTEXTS[] = {
    ROOM_CODE_CONTEXT,         LINK_CODE_CONTEXT,          ROOM_CODE_SALT,
    LINK_CODE_SALT,            RECORD_CIPHER_CONTEXT,      RECORD_TAG_CONTEXT,
    ROOM_AUTH_CONTEXT,         BADGE_BINDING_CONTEXT,      SINGLE_ROOM_CONTEXT,
    EXPORTER_LABEL,            SEAL_KEY_CONTEXT,           COMMUNITY_BOARD_CONTEXT,
    COMMUNITY_BOARD_CIPHER_CONTEXT, CHANNEL_IDENTITY_CONTEXT, CHANNEL_ROOM_KEY_CONTEXT,
    COMMUNITY_IDENTITY_CONTEXT, MEMBER_MARK_CONTEXT,       CHARTER_DIGEST_CONTEXT,
    DECREE_DIGEST_CONTEXT,     DECREE_NUMBER_CONTEXT,      MESSAGE_DIGEST_CONTEXT,
    MESSAGE_NUMBER_CONTEXT,    DELETION_DIGEST_CONTEXT,    MEMBER_PROOF_CONTEXT,
    ARCHIVE_NAME_CONTEXT,      ARCHIVE_SEAL_CONTEXT,       PICTURE_CHUNK_KEY_CONTEXT,
    PICTURE_CIPHER_CONTEXT,    PICTURE_ID_CONTEXT,
};

namespace detail {
constexpr bool all_distinct() {
    constexpr std::size_t count = sizeof(ALL_CONTEXTS) / sizeof(ALL_CONTEXTS[0]);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = i + 1; j < count; ++j)
            if (ALL_CONTEXTS[i] == ALL_CONTEXTS[j]) return false;
    return true;
}
}  // namespace detail
static_assert(detail::all_distinct());

}  // namespace tolvenar::contexts
