// The live records of a community's channel room: one CommunityRooms per
// community the screens keep, the open ChannelRoom inside it with its
// roster, and what an opening and the event handler hand back. Touched on
// the frame thread only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "call/hosting.h"
#include "community/charter.h"
#include "community/decrees.h"
#include "community/keys.h"
#include "community/messages.h"
#include "community/sync.h"
#include "documents/badge_proof.h"
#include "gui/fonts.h"
#include "room/typing.h"
#include "session/session.h"
#include "task/channel.h"
#include "task/clock.h"
#include "task/sync.h"
#include "wire/host_message.h"
#include "wire/records.h"

namespace tolvenar::communities {

// The channel number of the room that carries a community's text traffic;
// no charter channel uses it.
inline constexpr std::uint16_t CHANNEL_ROOM_NUMBER = 0;

struct ChannelRoomMember {
    std::optional<documents::CheckedBadgeProof> badge;
    std::string name;
    wire::Decor decor;
    std::optional<std::uint32_t> level;
    std::shared_ptr<const wire::Bytes> avatar;  // 96 × 96 RGBA
    std::shared_ptr<const wire::Card> card;
    community::ProofCheck proof;  // Invalid until a proof verifies
    // A proof that came before the room's id and key were known: checked
    // once they are.
    std::optional<wire::MemberProof> unchecked_proof;
};

// A member entry as joining, PeerJoined and HostChanged make it.
ChannelRoomMember new_room_member(wire::Profile profile);

// For which room and slot the own proof went out.
struct ProofTuple {
    std::array<std::uint8_t, 32> room_id{};
    SecretArray<32> room_key;
    std::uint16_t slot = 0;
    bool operator==(const ProofTuple& other) const {
        return room_id == other.room_id && room_key == other.room_key && slot == other.slot;
    }
};

// What leaving the room needs, and whatever else of the call has to live
// as long as it.
struct RoomLeave {
    std::shared_ptr<session::Session> session;
    net::NetEndpoint endpoint;
    std::shared_ptr<call::MemberConnections> connections;
    std::shared_ptr<void> held;
};

// A summary answered but not yet queued whole: its parts are made from the
// store when it comes first in line, then queued as the room's queue takes
// them, the rest kept here for the next frames.
struct SummaryAnswer {
    std::uint16_t to = 0;
    std::map<std::uint16_t, std::uint64_t> times;  // the summary's, by channel
    std::optional<std::vector<wire::GuestMessage>> parts;  // none: not made yet
    std::size_t next = 0;
};

struct ChannelRoom {
    task::Receiver<wire::HostMessage> events;
    session::GuestMessageSender commands;
    std::shared_ptr<session::Session> session;
    RoomLeave leave;
    std::uint16_t own_slot = 0;
    std::uint16_t host_slot = 0;
    std::map<std::uint16_t, ChannelRoomMember> members;
    std::unordered_map<std::uint16_t, task::SteadyTime> summary_answered;
    std::deque<SummaryAnswer> answers;  // oldest first, one per slot
    std::optional<ProofTuple> proof_sent;
    bool greeted = false;
    // What the room was last told of the own look; none: nothing yet.
    std::optional<wire::Card> card_sent;
    std::optional<wire::Decor> decor_sent;
    std::optional<std::optional<wire::BadgeProof>> badge_sent;
    // This room's number for the members' share of new font characters.
    std::uint64_t text_room = gui::next_text_room();
};

// An opening's report: the room, or the error's user text.
using ChannelRoomOpened = std::variant<ChannelRoom, std::string>;

// Pictures of members proven in the room, by member key.
using MemberPictures = std::map<community::MemberKey, std::shared_ptr<const wire::Bytes>>;
inline constexpr std::size_t VERIFIED_AVATAR_LIMIT = 256;

// One history payload on its way into the store: waiting for its check to
// start, being checked, or checked and being added item by item.
struct CheckedHistory {
    std::vector<community::CheckedDeletion> deletions;
    std::vector<community::CheckedMessage> messages;
};
struct HistoryWork {
    // The payload as the room brought it, decoded with its checks, or
    // already decoded.
    std::optional<std::variant<std::vector<std::uint8_t>, community::payload::History>> unchecked;
    std::optional<task::OneShotReceiver<CheckedHistory>> checking;
    std::optional<CheckedHistory> checked;
    std::size_t next_deletion = 0, next_message = 0;
    // What the store took, relayed by an acting host once all is in.
    std::vector<community::SignedDeletion> taken_deletions;
    std::vector<community::SignedMessage> taken_messages;
};
struct LivePost {
    community::SignedMessage message;
};
struct LiveDeletion {
    community::SignedDeletion deletion;
};
// Decrees and charters change the charter the posts behind them are judged
// by, so they wait their turn too.
struct LiveDecrees {
    community::payload::Decrees decrees;
};
struct LiveCharter {
    community::payload::Charter charter;
};
using StoreWork = std::variant<HistoryWork, LivePost, LiveDeletion, LiveDecrees, LiveCharter>;

// The store's waiting work of one community, history payloads and the live
// items behind them alike.
inline constexpr std::size_t STORE_WORK_LIMIT = 1024;
// Summaries waiting for their answer in one room: a room holds at most 64
// members.
inline constexpr std::size_t SUMMARY_ANSWER_QUEUE = 64;

struct CommunityRooms {
    community::ChannelStore store;  // keys, signer, messages, seen, deletions, unread, viewing, dirty_since
    std::optional<ChannelRoom> room;
    std::optional<task::OneShotReceiver<ChannelRoomOpened>> pending_open;
    std::uint64_t failures = 0;
    std::optional<task::SteadyTime> retry_at;
    task::SteadyTime last_wanted{};
    bool removed = false;  // the host sent this device away
    std::optional<std::uint64_t> announced_revision;
    std::vector<community::SignedDecree> decrees;  // the saved ones, set again every frame
    std::optional<community::SignedCharter> charter;  // the derived state, set again every frame
    MemberPictures member_pictures;
    room::TypingState typing;
    room::TypingSender typing_notice;
    // Oldest first, at most `store_work_limit` items: past it the room's
    // further events wait in its channel for a later frame.
    std::deque<StoreWork> store_work;
    std::size_t store_work_limit = STORE_WORK_LIMIT;
};

// What the caller applies to the saved community after the frame.
namespace outcome {
struct NewMessage {};
struct DecreesAccepted {
    std::vector<community::SignedDecree> decrees;
};
struct NewerCharter {
    community::SignedCharter charter;
};
}  // namespace outcome
using ChannelRoomOutcome = std::variant<outcome::NewMessage, outcome::DecreesAccepted, outcome::NewerCharter>;

}  // namespace tolvenar::communities
