/*
 * Turns a saved room's stored keys or invite into what is needed to open or join it, and finds the
 * friends whose profiles announce that room. Decoded keys are preferred; when they are absent or
 * unreadable, the stored invite text is compared instead. The free functions read each announced
 * invite afresh and can pause between friends by means of a cursor. SavedRoomMatcher walks the
 * same profiles in one call but keeps parsed invites and derived public keys between calls. Both
 * return friends sorted by the text form of their ids.
 */
#include "social/saved_rooms.h"

#include <algorithm>

#include "codes/short_code.h"
#include "crypto/ed25519.h"
#include "encoding/hex.h"
#include "encoding/zbase32.h"
#include "invite/parse_invite.h"
#include "invite/room_invite.h"
#include "text/text_rules.h"

namespace tolvenar::social {
namespace {

// The two secrets of a keys text, without the public key.
struct RoomSecrets {
    SecretArray<32> identity_secret;
    SecretArray<32> room_secret;
};

// Yields nothing when keys are missing, opaque, not hex, or not exactly 64 bytes long. No public
// key is derived here, so callers that only need the secrets, or only a yes or no, skip that work.
std::optional<RoomSecrets> decode_room_secrets(const settings_store::SavedRoom& room) {
    if (!room.keys || room.keys->is_opaque()) return std::nullopt;
    auto bytes = encoding::hex_decode_secret(room.keys->view());
    if (!bytes || bytes->size() != 64) return std::nullopt;
    const auto all = bytes->bytes();
    RoomSecrets secrets;
    // Identity secret first, room secret second: the same order in which saved_room_keys_text
    // writes them. Change one and the other must follow.
    std::copy_n(all.begin(), 32, secrets.identity_secret.mutable_bytes().begin());
    std::copy_n(all.begin() + 32, 32, secrets.room_secret.mutable_bytes().begin());
    return secrets;
}

// A presented code names the room when it is the room secret's code of
// either length: a group room's code has 8 characters whatever the setting.
bool code_names_room(std::string_view code, const SecretArray<32>& room_secret) {
    return codes::verify_short_code(room_secret.bytes(), code, codes::CodeLength::Six) ||
           codes::verify_short_code(room_secret.bytes(), code, codes::CodeLength::Eight);
}

// The pointer leads into the profile itself, so it must not outlive it. Null means no room, or a
// room state other than Open.
const std::string* announced_invite(const ReceivedProfile& received) {
    const auto& room = received.profile.room;
    if (!room) return nullptr;
    const auto* open = std::get_if<wire::friend_room::Open>(&*room);
    return open ? &open->invite : nullptr;
}

std::optional<std::string> own_room_invite(const settings_store::SavedRoom& room) {
    if (!room.invite) return std::nullopt;
    return normalized_room_invite(room.invite->view());
}

}  // namespace

// Cloning leaves this object's own secrets in place, so it can still be used afterwards.
session::RoomKeySet RoomKeys::key_set() const {
    return session::RoomKeySet{identity_secret.clone(), room_secret.clone(), false};
}

guest::SavedRoomKeys RoomKeys::join_keys() const {
    return guest::SavedRoomKeys{identity_secret.clone(), room_secret.clone(), 0};
}

std::optional<RoomKeys> saved_room_keys(const settings_store::SavedRoom& room) {
    auto secrets = decode_room_secrets(room);
    if (!secrets) return std::nullopt;
    RoomKeys keys;
    keys.identity_secret = std::move(secrets->identity_secret);
    keys.room_secret = std::move(secrets->room_secret);
    // The endpoint id is the Ed25519 public key of the identity secret. It is not part of the
    // stored text and is derived again on each call.
    const auto pair = crypto::Ed25519KeyPair::from_seed(keys.identity_secret.bytes());
    std::copy_n(pair.public_key().begin(), 32, keys.endpoint_id.begin());
    return keys;
}

// The inverse of decode_room_secrets: 32 + 32 raw bytes become 128 hex digits.
settings_store::SecretText saved_room_keys_text(std::span<const std::uint8_t, 32> identity_secret,
                                         std::span<const std::uint8_t, 32> room_key) {
    SecureBytes raw(64);
    std::copy_n(identity_secret.begin(), 32, raw.mutable_bytes().begin());
    std::copy_n(room_key.begin(), 32, raw.mutable_bytes().begin() + 32);
    // The digits reveal as much as the raw keys, so they are built in SecureBytes too, not in an
    // ordinary string.
    SecureBytes digits(128);
    auto chars = digits.mutable_bytes();
    encoding::hex_encode_into(raw.bytes(), std::span<char>(reinterpret_cast<char*>(chars.data()), chars.size()));
    return settings_store::SecretText(std::string_view(reinterpret_cast<const char*>(digits.bytes().data()), 128));
}

// Usable keys win over an invite, and keys that do not decode fall through to it. OpenSaved
// carries only the position, so the index must still mean this room when the request is handled.
std::optional<RoomRequest> saved_room_target(std::size_t index, const settings_store::SavedRoom& room) {
    // Only tested: the decoded secrets zero themselves here.
    if (decode_room_secrets(room)) return RoomRequest(room_request::OpenSaved{index});
    if (room.invite) return RoomRequest(room_request::OpenInvite{std::string(room.invite->view())});
    return std::nullopt;
}

// Text order differs from byte order, because the z-base-32 alphabet is not in ASCII order:
// leading bits 00000 give 'y' and 00001 give 'b', so the second id sorts first. Each id is encoded
// once, not at every comparison.
void sort_ids_by_text(std::vector<UserId>& ids) {
    if (ids.size() < 2) return;
    std::vector<std::pair<std::string, UserId>> keyed;
    keyed.reserve(ids.size());
    for (const UserId& id : ids) keyed.emplace_back(encoding::zbase32_encode(id), id);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = keyed[i].second;
}

// Both sides of an invite comparison must pass through here, or the web and app forms of one link
// would count as different rooms.
std::string normalized_room_invite(std::string_view text) {
    return invite::web_link_to_app_link(text::trim_white_space(text));
}

// Returns the next matching friend, or nothing once the cursor reaches the end. With keys given,
// own_invite is ignored. The map must not lose the cursor's entry between calls.
std::optional<UserId> friend_in_saved_room(FriendProfileCursor& cursor, const RoomKeys* keys,
                                           const std::optional<std::string>& own_invite) {
    while (cursor.next != cursor.end) {
        // The cursor moves on before any check, so a resumed search neither repeats a returned
        // friend nor sticks on a skipped one.
        const auto& [id, received] = *cursor.next++;
        const std::string* invite = announced_invite(received);
        if (!invite) continue;
        if (keys) {
            auto parsed = invite::parse_invite_text(*invite);
            if (!parsed) continue;
            // The parsed invite's room key zeroes itself when dropped.
            const bool match = std::visit(
                [&](const auto& target) {
                    // A short code carries no endpoint id and can only be checked against the room
                    // secret; a full invite is matched by its id.
                    if constexpr (std::is_same_v<std::decay_t<decltype(target)>, codes::ShortCode>)
                        return code_names_room(target, keys->room_secret);
                    else
                        return target.addr.id == keys->endpoint_id;
                },
                *parsed);
            if (match) return id;
        } else if (own_invite && normalized_room_invite(*invite) == *own_invite) {
            return id;
        }
    }
    return std::nullopt;
}

std::vector<UserId> friends_in_saved_room(const std::map<UserId, ReceivedProfile>& friend_profiles,
                                          const settings_store::SavedRoom& room) {
    std::vector<UserId> found;
    const std::optional<RoomKeys> keys = saved_room_keys(room);
    // The invite is normalized only when there are no usable keys, since it would not be consulted
    // otherwise.
    const std::optional<std::string> own_invite = keys ? std::nullopt : own_room_invite(room);
    if (!keys && !own_invite) return found;
    FriendProfileCursor cursor{friend_profiles.begin(), friend_profiles.end()};
    while (auto id = friend_in_saved_room(cursor, keys ? &*keys : nullptr, own_invite)) found.push_back(*id);
    sort_ids_by_text(found);
    return found;
}

// Looks up the public key by keys text, deriving it only on a miss. The secret must be the one
// decoded from that text, or a wrong id would be remembered. A later call may clear the list, so
// the reference is for short use.
const std::array<std::uint8_t, 32>& SavedRoomMatcher::room_identity(const settings_store::SecretText& keys_text,
                                                                    const SecretArray<32>& identity_secret) {
    for (const RoomIdentity& known : m_rooms)
        if (known.keys_text == keys_text) return known.endpoint_id;
    // Rooms are few; a list that outgrew them is stale.
    if (m_rooms.size() >= 256) m_rooms.clear();
    RoomIdentity fresh{keys_text, {}};
    const auto pair = crypto::Ed25519KeyPair::from_seed(identity_secret.bytes());
    std::copy_n(pair.public_key().begin(), 32, fresh.endpoint_id.begin());
    m_rooms.push_back(std::move(fresh));
    return m_rooms.back().endpoint_id;
}

// An entry is reused only while the friend's text is unchanged; a new text is read again and
// replaces it. The reference lasts until that replacement or a clearing of the map.
const SavedRoomMatcher::ReadInvite& SavedRoomMatcher::read_invite(const UserId& id, std::string_view text) {
    auto found = m_invites.find(id);
    if (found != m_invites.end() && found->second.text.view() == text) return found->second;
    ReadInvite read;
    read.text = settings_store::SecretText(text);
    {
        const std::string normalized = normalized_room_invite(text);
        // Filled even if parsing fails below, because rooms without keys are matched by this text
        // alone. The failed result is cached as well, with its kind left at the default.
        read.normalized = settings_store::SecretText(normalized);
    }
    if (auto parsed = invite::parse_invite_text(text)) {
        if (const auto* code = std::get_if<codes::ShortCode>(&*parsed)) {
            read.kind = ReadInvite::Kind::Code;
            read.code = settings_store::SecretText(*code);
        } else {
            read.kind = ReadInvite::Kind::Invite;
            read.endpoint_id = std::get<invite::RoomInvite>(*parsed).addr.id;
        }
    }
    if (found != m_invites.end()) {
        found->second = std::move(read);
        return found->second;
    }
    return m_invites.insert_or_assign(id, std::move(read)).first->second;
}

// Trimming comes before the loop, so no entry is dropped while in use. With 10 profiles, the map
// is cleared once it holds more than 36 entries.
std::vector<UserId> SavedRoomMatcher::friends_in(const std::map<UserId, ReceivedProfile>& friend_profiles,
                                                 const settings_store::SavedRoom& room) {
    // Friends who went away leave their entries; a map that outgrew the
    // profiles starts again.
    if (m_invites.size() > 2 * friend_profiles.size() + 16) m_invites.clear();
    std::vector<UserId> found;
    const std::optional<RoomSecrets> secrets = decode_room_secrets(room);
    const std::optional<std::string> own_invite = secrets ? std::nullopt : own_room_invite(room);
    if (!secrets && !own_invite) return found;
    const std::array<std::uint8_t, 32>* endpoint_id = nullptr;
    std::optional<codes::ShortCode> six, eight;
    for (const auto& [id, received] : friend_profiles) {
        const std::string* invite = announced_invite(received);
        if (!invite) continue;
        const ReadInvite& read = read_invite(id, *invite);
        bool match = false;
        if (!secrets) {
            match = read.normalized.view() == *own_invite;
        } else if (read.kind == ReadInvite::Kind::Invite) {
            // The key is looked up at the first full invite and at most once per call, so the
            // pointer is not disturbed by a later lookup. Decoded secrets imply that room.keys is
            // set.
            if (!endpoint_id) endpoint_id = &room_identity(*room.keys, secrets->identity_secret);
            match = read.endpoint_id == *endpoint_id;
        } else if (read.kind == ReadInvite::Kind::Code) {
            // Worked out once per call, for the first code seen.
            if (!six) {
                six = codes::derive_short_code(secrets->room_secret.bytes(), codes::CodeLength::Six,
                                               codes::CodeMode::Room);
                eight = codes::derive_short_code(secrets->room_secret.bytes(), codes::CodeLength::Eight,
                                                 codes::CodeMode::Room);
            }
            const std::string_view code = read.code.view();
            // A code of neither length is paired with the eight-character one and fails the size
            // test, so the constant-time comparison only sees spans of equal length.
            const std::string& expected = code.size() == six->size() ? *six : *eight;
            match = code.size() == expected.size() &&
                    constant_time_equal(
                        std::span(reinterpret_cast<const std::uint8_t*>(code.data()), code.size()),
                        std::span(reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size()));
        }
        if (match) found.push_back(id);
    }
    // The expected codes derive from the room secret and are wiped by hand. A return added inside
    // the loop would have to wipe them too.
    if (six) secure_zero(six->data(), six->size());
    if (eight) secure_zero(eight->data(), eight->size());
    sort_ids_by_text(found);
    return found;
}

}  // namespace tolvenar::social
