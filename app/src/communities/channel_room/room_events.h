// What each event of a community's channel room does: the roster, member
// proofs (the host sends removed members away), typing, posts and
// deletions, summaries answered with history, and the decrees and charters
// that arrive, relayed to all when this device acts as host.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "communities/channel_room/community_rooms.h"
#include "community/charter.h"
#include "community/sync.h"
#include "wire/host_message.h"

namespace tolvenar::communities {

inline constexpr std::chrono::seconds SUMMARY_ANSWER_INTERVAL{30};
inline constexpr std::size_t SUMMARY_ENTRY_LIMIT = 64;
inline constexpr std::size_t HISTORY_CHANNEL_LIMIT = 200;
inline constexpr std::size_t DECREE_BATCH_LIMIT = 64;

// Checks the proofs that came before the room's id and key were known, once
// both are.
void check_waiting_proofs(CommunityRooms& live, const community::Charter& charter);

// True when the room is over for this session (the caller leaves it).
bool handle_channel_room_event(CommunityRooms& live, const community::Charter& charter, wire::HostMessage event,
                               std::vector<ChannelRoomOutcome>& outcomes, const community::StoreNow& now);

// Decrees and a charter from the room, at their turn behind the store's work.
void apply_received_decrees(CommunityRooms& live, const community::Charter& charter, community::payload::Decrees received,
                            std::vector<ChannelRoomOutcome>& outcomes, const community::StoreNow& now);
void apply_received_charter(CommunityRooms& live, const community::Charter& charter, community::payload::Charter bytes,
                            std::vector<ChannelRoomOutcome>& outcomes);

// Queues what the answers under way still have to send, in order, as far as
// the room's queue takes it; true when nothing is left for a later frame.
bool send_summary_answers(CommunityRooms& live, const community::Charter& charter);

// Files the member's picture under its proven key, or forgets it.
void track_verified_member(MemberPictures& pictures, const ChannelRoomMember& member);
// Per channel holding messages, the time of its newest.
std::vector<community::payload::SummaryEntry> channel_latest_summary(const CommunityRooms& live);
// Each gives false only when the room's queue refused the payload.
bool send_decrees_to_peer(CommunityRooms& live, std::uint16_t slot);
bool send_charter_to_peer(CommunityRooms& live, std::uint16_t slot);
// Encodes and sends to one member, or to all others without a target;
// nothing when it does not fit or no room is open. False only when the
// room's queue refused it (full or closed).
bool send_channel_sync(CommunityRooms& live, std::optional<std::uint16_t> target,
                       const community::ChannelSync& payload);
void broadcast_channel_sync(CommunityRooms& live, const community::ChannelSync& payload);
// Hosting the room, or holding the host's slot.
bool acts_as_host(const ChannelRoom& room);

}  // namespace tolvenar::communities
