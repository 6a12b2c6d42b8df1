// The charter: what a community's members share about it (name, look,
// board, channels, removed members, roles, picture), written only by the
// owner, signed over a digest bound to the community id, and opened by
// every receiver against the id it already knows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "community/keys.h"
#include "crypto/ed25519.h"
#include "result/result.h"
#include "roles/roles.h"

namespace tolvenar::community {

enum class ChannelKind : std::uint8_t { Voice = 0, Quiet = 1, Text = 2 };

// Retention in hours: 0 keeps nothing beyond the live room, the u32
// maximum keeps messages until someone deletes them.
inline constexpr std::uint32_t RETENTION_LIVE = 0;
inline constexpr std::uint32_t RETENTION_ALWAYS = 0xFFFF'FFFF;

struct Channel {
    std::uint16_t id = 0;
    std::string name;
    std::uint8_t kind = 0;  // a ChannelKind; other values are carried as they are
    std::uint32_t retention = 0;
    bool operator==(const Channel&) const = default;
    bool is_text() const { return kind == static_cast<std::uint8_t>(ChannelKind::Text); }
    // A text channel whose messages outlive the room.
    bool is_kept() const { return is_text() && retention != RETENTION_LIVE; }
};

struct CharterPicture {
    std::array<std::uint8_t, 32> id{};
    std::uint8_t chunks = 0;
    bool operator==(const CharterPicture&) const = default;
};

inline constexpr std::size_t MAX_CHANNELS = 12;
inline constexpr std::size_t MAX_REMOVED = 16;
inline constexpr std::size_t MAX_ROLES = 6;
inline constexpr std::size_t MAX_ASSIGNMENTS = 24;
inline constexpr std::size_t MAX_PICTURE_CHUNKS = 6;
inline constexpr std::size_t NAME_CHARS = 32;
inline constexpr std::size_t CHANNEL_NAME_CHARS = 24;
inline constexpr std::size_t ROLE_NAME_CHARS = 16;
inline constexpr std::size_t BOARD_CHARS = 160;
inline constexpr std::size_t BOARD_LINES = 4;
// What one record carries (636 bytes) less the record seal.
inline constexpr std::size_t MAX_SIGNED_CHARTER = 588;
inline constexpr std::size_t MAX_OPENED_CHARTER = 636;

// Fields in body order. Equality is field by field, lists in order.
struct Charter {
    std::string name;
    std::uint8_t icon = 0;
    std::uint8_t colour = 0;
    std::string board;
    std::vector<Channel> channels;
    std::vector<MemberMark> removed;
    std::uint64_t revision = 0;
    bool dissolved = false;
    std::optional<CharterPicture> picture;
    std::vector<roles::Role> roles;
    std::vector<roles::RoleAssignment> assignments;
    bool operator==(const Charter&) const = default;

    const Channel* channel(std::uint16_t id) const;
};

// The body is what was signed and what is re-sent, stored and hashed.
struct SignedCharter {
    std::vector<std::uint8_t> body;
    Charter charter;
    crypto::Ed25519Signature signature{};
};

// Every refusal of a charter, in the order the checks run.
enum class CharterError : std::uint8_t {
    NeedsName,           // "the community needs a name"
    BoardTooLong,        // "the board text is too long"
    ChannelCount,        // "a community has between 1 and 12 channels"
    SameChannel,         // "two channels are the same"
    ChannelName,         // "every channel needs a name"
    TooManyRemoved,      // "too many people are banned"
    PictureTooBig,       // "the community picture is too big"
    TooManyRoles,        // "too many roles"
    TooManyAssignments,  // "too many people have a role"
    SameRole,            // "two roles are the same"
    RoleName,            // "every role needs a name"
    RoleGivenBadly,      // "a role was given badly"
    DoesNotFit,          // "that doesn't fit in the community: shorten the board or the names"
    NotOpened,           // "that community is from another version of Tolvenar or was tampered with"
};
const char* charter_error_text(CharterError error);

// One line, runs of white space as one space, the first n characters.
std::string clean_short_text(std::string_view text, std::size_t n);
// At most 4 non-empty collapsed lines and 160 characters.
std::string clean_board_text(std::string_view text);

Charter normalize_charter(Charter charter);
std::optional<CharterError> validate_charter(const Charter& charter);

std::vector<std::uint8_t> encode_charter_body(const Charter& charter);
std::array<std::uint8_t, 32> charter_digest(const CommunityId& community, std::span<const std::uint8_t> body);
std::vector<std::uint8_t> encode_signed_charter(const SignedCharter& charter);

// Normalises, validates, stamps revision max(now, previous + 1) and signs.
Result<SignedCharter, CharterError> seal_charter(const crypto::Ed25519KeyPair& owner, Charter charter,
                                                 const SignedCharter* previous, std::uint64_t now_ms);
// Every failure is NotOpened.
Result<SignedCharter, CharterError> open_signed_charter(const CommunityId& community,
                                                        std::span<const std::uint8_t> bytes);
// True when a is newer: the higher revision, else the greater body hash.
bool charter_order(const SignedCharter& a, const SignedCharter& b);

std::uint32_t charter_permissions_of(const Charter& charter, const CommunityId& community,
                                     std::span<const std::uint8_t, 32> member_key);
std::optional<roles::Role> charter_role_of(const Charter& charter, std::span<const std::uint8_t, 32> member_key);
// Drops every assignment of the member, then appends one for `role` when
// given. Checks nothing; the next seal validates.
void set_member_role_entry(Charter& charter, std::span<const std::uint8_t, 32> member_key,
                           std::optional<std::uint8_t> role);

}  // namespace tolvenar::community
