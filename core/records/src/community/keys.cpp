/*
 * Derives each key of a community from its secret or from a user's identity seed with BLAKE3 key
 * derivation, one context per purpose, and turns keys into copied text and back. Both copied texts
 * use one framing: the payload, the start of its hash, then base64url. The parsers find their own
 * prefix, undo that framing, insist on 64 payload bytes and only then fill a CommunityKeys.
 * Nothing is kept between calls, so equal inputs derive equal keys on every device.
 */
#include "community/keys.h"

#include <algorithm>

#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "encoding/base64.h"
#include "invite/room_invite.h"
#include "text/text_rules.h"

namespace tolvenar::community {

namespace {

// Length of the unkeyed check behind each payload. It is there for copying mistakes: a random one
// goes unnoticed about once in 2^32.
constexpr std::size_t CHECK_BYTES = 4;

// Folds only the first argument, so the second must already be lower case. Only ASCII letters
// change, whatever the locale.
bool lower_ascii_equals(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

std::uint64_t unix_time_ms_at(task::WallTime time) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // A time before 1970 is negative, and the bare cast would turn -1 into 2^64 - 1, a time in the
    // far future.
    return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

std::uint64_t unix_time_ms(const task::WallClock& clock) { return unix_time_ms_at(clock.wall_now()); }

BoardKeys community_board_keys(const CommunityKeys& keys) {
    // Only the secret enters here, not the id, so everyone who holds the secret derives the same
    // signing pair and cipher key.
    const SecretArray<32> seed = crypto::blake3_derive_key(contexts::COMMUNITY_BOARD_CONTEXT, keys.secret.bytes());
    return BoardKeys{crypto::Ed25519KeyPair::from_seed(seed.bytes()),
                     crypto::blake3_derive_key(contexts::COMMUNITY_BOARD_CIPHER_CONTEXT, keys.secret.bytes())};
}

ChannelRoomKeys channel_room_keys(const CommunityKeys& keys, std::uint16_t channel) {
    // The material is the secret followed by the channel in exactly two bytes, so channel 300
    // (0x012c) adds 2c 01. Another order or width would put members in different rooms.
    SecretArray<34> material;
    auto bytes = material.mutable_bytes();
    std::copy(keys.secret.bytes().begin(), keys.secret.bytes().end(), bytes.begin());
    bytes[32] = static_cast<std::uint8_t>(channel & 0xff);
    bytes[33] = static_cast<std::uint8_t>(channel >> 8);
    return ChannelRoomKeys{crypto::blake3_derive_key(contexts::CHANNEL_IDENTITY_CONTEXT, material.bytes()),
                           crypto::blake3_derive_key(contexts::CHANNEL_ROOM_KEY_CONTEXT, material.bytes())};
}

crypto::Ed25519KeyPair community_identity_key(std::span<const std::uint8_t, 32> identity_seed,
                                              const CommunityId& community) {
    // Seed and community id are hashed together, so one user gets a different key in each
    // community and the same key again on every call.
    SecretArray<64> material;
    auto bytes = material.mutable_bytes();
    std::copy(identity_seed.begin(), identity_seed.end(), bytes.begin());
    std::copy(community.begin(), community.end(), bytes.begin() + 32);
    const SecretArray<32> seed = crypto::blake3_derive_key(contexts::COMMUNITY_IDENTITY_CONTEXT, material.bytes());
    return crypto::Ed25519KeyPair::from_seed(seed.bytes());
}

MemberMark member_mark(std::span<const std::uint8_t, 32> member_key) {
    // The key is public; the derived container is only the output's type.
    const SecretArray<32> derived = crypto::blake3_derive_key(contexts::MEMBER_MARK_CONTEXT, member_key);
    MemberMark mark;
    // The mark is just the front of the hash, so a key can be tested against a mark but not read
    // back from it.
    std::copy_n(derived.bytes().begin(), mark.size(), mark.begin());
    return mark;
}

bool marks_contain_member(const std::vector<MemberMark>& marks, std::span<const std::uint8_t, 32> member_key) {
    const MemberMark mark = member_mark(member_key);
    return std::find(marks.begin(), marks.end(), mark) != marks.end();
}

const char* key_text_error_text(KeyTextError error) {
    switch (error) {
    case KeyTextError::NotAnInvite: return "that text is not a Tolvenar community invite";
    case KeyTextError::InviteDamaged: return "the invite is incomplete or was copied wrong";
    case KeyTextError::NotAnOwnerKey: return "that text is not a community owner key";
    case KeyTextError::OwnerKeyDamaged: return "the key is incomplete or was copied wrong";
    }
    // Reached only by a value outside the enum. With no default case above, compilers can warn
    // when a new enumerator has no text.
    return "that text is not a Tolvenar community invite";
}

std::string checked_base64url(std::span<const std::uint8_t> payload) {
    // Room for payload and check is reserved first, so the results of both appends are ignored. A
    // 64-byte payload becomes 68 bytes and 91 characters of unpadded base64url.
    SecureBytes checked = SecureBytes::with_capacity(payload.size() + CHECK_BYTES);
    (void)checked.append(payload);
    const auto digest = crypto::blake3_hash(payload);
    (void)checked.append(std::span<const std::uint8_t>(digest.data(), CHECK_BYTES));
    return encoding::base64url_encode(checked.bytes());
}

std::optional<SecureBytes> decode_checked_base64url(std::string_view text) {
    auto decoded = encoding::base64url_decode_secret(text::trim_white_space(text));
    if (!decoded) return std::nullopt;
    SecureBytes bytes = decoded.release_value();
    // At least one payload byte must remain; this also keeps the subtraction below from wrapping.
    if (bytes.size() <= CHECK_BYTES) return std::nullopt;
    const std::size_t length = bytes.size() - CHECK_BYTES;
    const auto digest = crypto::blake3_hash(bytes.bytes().first(length));
    if (!std::equal(digest.begin(), digest.begin() + CHECK_BYTES, bytes.bytes().begin() + length))
        return std::nullopt;
    bytes.truncate(length);
    return bytes;
}

std::string owner_key_text(const crypto::Ed25519KeyPair& owner, const SecretArray<32>& secret) {
    SecretArray<64> payload;
    auto bytes = payload.mutable_bytes();
    std::copy(owner.seed().begin(), owner.seed().end(), bytes.begin());
    std::copy(secret.bytes().begin(), secret.bytes().end(), bytes.begin() + 32);
    return std::string(OWNER_KEY_PREFIX) + checked_base64url(payload.bytes());
}

// Looks only at the form of the link. A link with a mistyped payload still passes here, and
// parse_community_invite then reports InviteDamaged.
bool is_community_invite_link(std::string_view text) {
    const std::string mapped = invite::web_link_to_app_link(text::trim_white_space(text));
    return invite::community_invite_body(mapped).has_value();
}

Result<CommunityKeys, KeyTextError> parse_community_invite(std::string_view text) {
    const std::string mapped = invite::web_link_to_app_link(text::trim_white_space(text));
    const auto body = invite::community_invite_body(mapped);
    if (!body) return fail(KeyTextError::NotAnInvite);
    auto payload = decode_checked_base64url(*body);
    if (!payload) return fail(KeyTextError::InviteDamaged);
    // The check has matched by now, so the text was copied whole. A wrong length therefore means
    // another kind of text, not a damaged one.
    if (payload->size() != 64) return fail(KeyTextError::NotAnInvite);
    CommunityKeys keys;
    std::copy_n(payload->bytes().begin(), 32, keys.id.begin());
    // The id serves as an Ed25519 public key, so 32 bytes that are no curve point are refused here
    // and not at a later use.
    if (!crypto::ed25519_point_decompresses(keys.id)) return fail(KeyTextError::NotAnInvite);
    std::copy_n(payload->bytes().begin() + 32, 32, keys.secret.mutable_bytes().begin());
    return keys;
}

Result<OwnerKey, KeyTextError> parse_owner_key_text(std::string_view text) {
    const std::string_view trimmed = text::trim_white_space(text);
    // The length is bounded before anything is decoded. A real key takes 15 + 91 = 106 bytes.
    if (trimmed.size() > MAX_KEY_TEXT_BYTES || trimmed.size() < OWNER_KEY_PREFIX.size() ||
        !lower_ascii_equals(trimmed.substr(0, OWNER_KEY_PREFIX.size()), OWNER_KEY_PREFIX))
        return fail(KeyTextError::NotAnOwnerKey);
    // The decoder trims again, which is why blanks between the colon and the payload are accepted.
    auto payload = decode_checked_base64url(trimmed.substr(OWNER_KEY_PREFIX.size()));
    if (!payload) return fail(KeyTextError::OwnerKeyDamaged);
    if (payload->size() != 64) return fail(KeyTextError::NotAnOwnerKey);
    auto owner = crypto::Ed25519KeyPair::from_seed(payload->bytes().first<32>());
    CommunityKeys keys;
    // The id is computed from the seed and is not part of the text, so the two cannot disagree. It
    // is read before owner is moved out below.
    keys.id = owner.public_key();
    std::copy_n(payload->bytes().begin() + 32, 32, keys.secret.mutable_bytes().begin());
    return OwnerKey{std::move(keys), std::move(owner)};
}

}  // namespace tolvenar::community
