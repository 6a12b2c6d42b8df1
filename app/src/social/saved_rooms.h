// The keys of the user's saved rooms: the 128 hexadecimal digits of a saved
// room's "keys" text hold the room's identity secret and its room key. The
// decoded set is secret material and zeroes itself when dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "guest/call_task.h"
#include "secret/secure_bytes.h"
#include "session/session.h"
#include "settings_store/secret_text.h"
#include "settings_store/stored.h"
#include "social/social_state.h"

namespace tolvenar::social {

struct RoomKeys {
    // The Ed25519 secret of the room's identity: the room keeps its endpoint
    // address whoever hosts it.
    SecretArray<32> identity_secret;
    std::array<std::uint8_t, 32> endpoint_id{};  // its public key
    // The key of the room's invites and the input of its short code.
    SecretArray<32> room_secret;

    // The key set the room engine hosts or opens a saved room with.
    session::RoomKeySet key_set() const;
    // The same for a join that may have to take the room over.
    guest::SavedRoomKeys join_keys() const;
};

// None when the text is absent, is not hexadecimal, or does not hold
// exactly 64 bytes. Either case of digits is read.
std::optional<RoomKeys> saved_room_keys(const settings_store::SavedRoom& room);

// The "keys" text of a room: lower-case hexadecimal of the identity secret
// followed by the room key, written straight into zeroing storage.
settings_store::SecretText saved_room_keys_text(std::span<const std::uint8_t, 32> identity_secret,
                                         std::span<const std::uint8_t, 32> room_key);

// What a screen asks the application to do with a room or a friend once it
// has drawn. The variant's index is the request's fixed tag, 0 to 5.
namespace room_request {
struct OpenSaved {
    std::size_t index = 0;  // into the saved rooms
    bool operator==(const OpenSaved&) const = default;
};
struct OpenInvite {
    std::string text;  // an invite, link or code
    bool operator==(const OpenInvite&) const = default;
};
struct CreatePermanent {
    std::string name;
    bool operator==(const CreatePermanent&) const = default;
};
struct AskToJoin {
    UserId friend_id{};
    bool operator==(const AskToJoin&) const = default;
};
struct GiveRoom {
    std::size_t index = 0;
    UserId friend_id{};
    bool operator==(const GiveRoom&) const = default;
};
struct CallFriend {
    UserId friend_id{};
    bool operator==(const CallFriend&) const = default;
};
}  // namespace room_request
using RoomRequest = std::variant<room_request::OpenSaved, room_request::OpenInvite, room_request::CreatePermanent,
                                 room_request::AskToJoin, room_request::GiveRoom, room_request::CallFriend>;

// What opening the saved room at `index` means: by its keys when they
// decode, else through its stored invite; none when it has neither.
std::optional<RoomRequest> saved_room_target(std::size_t index, const settings_store::SavedRoom& room);

// Stable, by the IDs' 52-character text, byte by byte.
void sort_ids_by_text(std::vector<UserId>& ids);

// A friend's announced invite as saved rooms compare it: trimmed, a web
// link turned into the app's own link.
std::string normalized_room_invite(std::string_view text);

// Walks the known friend profiles.
struct FriendProfileCursor {
    std::map<UserId, ReceivedProfile>::const_iterator next, end;
};
// The next friend whose announced invite names the room: with keys, a code
// of the room's secret (6 or 8 characters) or an invite hosted under the
// room's identity; without keys, the same normalised invite text. Only an
// announced invite counts.
std::optional<UserId> friend_in_saved_room(FriendProfileCursor& cursor, const RoomKeys* keys,
                                           const std::optional<std::string>& own_invite);

// The friends in the room now, sorted by ID text. The decoded keys are
// wiped before it returns.
std::vector<UserId> friends_in_saved_room(const std::map<UserId, ReceivedProfile>& friend_profiles,
                                          const settings_store::SavedRoom& room);

// The same answers for screens that ask for every saved room in every
// frame: the room's public key is worked out once per keys text and each
// friend's invite read once per text, instead of once per room.
class SavedRoomMatcher {
public:
    std::vector<UserId> friends_in(const std::map<UserId, ReceivedProfile>& friend_profiles,
                                   const settings_store::SavedRoom& room);

private:
    struct RoomIdentity {
        settings_store::SecretText keys_text;
        std::array<std::uint8_t, 32> endpoint_id{};
    };
    // A friend's invite as read, for the text it was read from.
    struct ReadInvite {
        settings_store::SecretText text;
        settings_store::SecretText normalized;
        enum class Kind : std::uint8_t { Refused, Code, Invite } kind = Kind::Refused;
        settings_store::SecretText code;                // Code: normalised, 6 or 8 characters
        std::array<std::uint8_t, 32> endpoint_id{};     // Invite: the host's endpoint
    };
    const std::array<std::uint8_t, 32>& room_identity(const settings_store::SecretText& keys_text,
                                                      const SecretArray<32>& identity_secret);
    const ReadInvite& read_invite(const UserId& id, std::string_view text);

    std::vector<RoomIdentity> m_rooms;
    std::map<UserId, ReadInvite> m_invites;
};

}  // namespace tolvenar::social
