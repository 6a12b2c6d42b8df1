// What the link sessions hand the interface: one LinkEvent per request the
// user must hear of, and the profile a friend announced, as one record
// whatever form of the exchange carried it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "crypto/ed25519.h"
#include "secret/secure_bytes.h"
#include "wire/link_message.h"
#include "wire/link_records.h"

namespace tolvenar::pairing {

// A device's UserId as the connection's proven endpoint key gives it.
using PeerId = std::array<std::uint8_t, 32>;

enum class FriendState : std::uint8_t { Mutual = 0, Sent = 1, Received = 2, Ignored = 3 };

inline constexpr std::size_t MAX_LINK_INVITE_BYTES = 2048;

// A profile as announced over the link, cleaned on receipt.
struct FriendProfile {
    std::string name;                       // at most 32 characters, never empty
    wire::FriendCard card;                  // its banner always absent
    std::optional<std::string> activity;    // at most 48 characters
    wire::Availability availability = wire::Availability::Available;
    std::optional<wire::FriendRoom> room;   // an invite of at most 2048 bytes
    wire::FriendLook decor;
    bool operator==(const FriendProfile&) const = default;
};

// The presence rule of every received room: an invite longer than 2048
// bytes, or one that is not a room's, becomes a plain "in a room".
std::optional<wire::FriendRoom> limit_friend_room(std::optional<wire::FriendRoom> room);

// The announced profile of each form, cleaned; what an older form does not
// carry gets its fixed default.
FriendProfile friend_profile_from(const wire::Profile1& form);
FriendProfile friend_profile_from(const wire::Profile2& form);
FriendProfile friend_profile_from(const wire::Profile3& form);
FriendProfile friend_profile_from(const wire::Profile4& form);
FriendProfile friend_profile_from(const wire::Profile5& form);

// A gifted room's keys: the host identity's key pair and the room key.
struct RoomKeySet {
    crypto::Ed25519KeyPair host_key;
    SecretArray<32> room_key;
};

namespace link_event {
struct DeviceLinked { PeerId peer{}; std::string device_name; };
struct FriendStateChanged { PeerId peer{}; std::string name; FriendState state = FriendState::Received; };
struct ProfileAnnounced { PeerId peer{}; std::unique_ptr<FriendProfile> profile; };
struct InvitedToRoom { PeerId peer{}; std::string name; std::string invite; };
struct Knocked { PeerId peer{}; std::string name; };
struct KnockRefused { PeerId peer{}; std::string name; };
struct RoomGiven {
    PeerId peer{};
    std::string name;
    std::string room_name;  // at most 40 characters, possibly empty
    std::unique_ptr<RoomKeySet> keys;
    bool is_private = false;
};
struct IncomingCall { PeerId peer{}; std::string name; std::uint64_t call = 0; std::string invite; };
struct CallAnswered { PeerId peer{}; std::uint64_t call = 0; wire::CallReply answer = wire::CallReply::Joining; };
}  // namespace link_event

using LinkEvent = std::variant<link_event::DeviceLinked, link_event::FriendStateChanged, link_event::ProfileAnnounced,
                               link_event::InvitedToRoom, link_event::Knocked, link_event::KnockRefused,
                               link_event::RoomGiven, link_event::IncomingCall, link_event::CallAnswered>;

}  // namespace tolvenar::pairing
