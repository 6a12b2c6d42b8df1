// What the room actor does within one turn: sending to members, removal and
// succession, admission, guest commands, media relay and link reports. All
// of it runs on the actor's task alone and never waits.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "room/records.h"

namespace tolvenar::room {

// Sending. A member whose event queue is full or closed is removed at once.
void send_to_member(RoomState& state, std::uint16_t slot, wire::HostMessage message);
void send_event(RoomState& state, std::uint16_t slot, const MemberEvent& event);
// Every member, in slot order, gets the same immutable copy.
void broadcast_to_members(RoomState& state, wire::HostMessage message);
std::vector<std::uint16_t> member_slots_with_minor(const RoomState& state, std::uint8_t minimum,
                                                   std::optional<std::uint16_t> excluded);
// One shared copy to each of `slots` that is still a member.
void send_to_slots(RoomState& state, const std::vector<std::uint16_t>& slots, wire::HostMessage message);
// Keeps a chat item for every held place, so that a member that resumes
// after a change of host still reads what was said meanwhile.
void hold_for_reserved(RoomState& state, std::uint8_t minimum, const MemberEvent& newer, const MemberEvent& older);

// Removal and succession.
void remove_member(RoomState& state, std::uint16_t slot);
void stop_member_share(RoomState& state, std::uint16_t slot);
void set_member_watching(RoomState& state, std::uint16_t watcher, bool watch, std::uint16_t target);
// Replaces the watcher's set and tells the sharers that lost or gained it.
void replace_watching(RoomState& state, std::uint16_t watcher, std::set<std::uint16_t> watching);
void end_remote_control(RoomState& state, std::uint16_t slot);
void broadcast_succession(RoomState& state);
// The last successor list before the room's members move to another host of
// the same room: that host first, the merging mark set.
void broadcast_merge(RoomState& state, input::MergeTarget into);
std::uint16_t viewer_count(const RoomState& state, std::uint16_t slot);
void update_room_minimums(RoomState& state);

// Admission.
// `voice` is the starting voice of a fresh admission of the local member.
AdmitAnswer admit_member(RoomState& state, wire::Profile profile, bool local, std::uint8_t minor,
                         std::optional<ResumeRequest> resume, MemberQueueSenders queues,
                         std::optional<p2p::EndpointId> remote_id = std::nullopt, wire::VoiceState voice = {});
// The next free slot after the counter (never 0, never live or reserved).
std::uint16_t next_free_slot(const RoomState& state);

// Guest commands.
void handle_peer_message(RoomState& state, std::uint16_t slot, wire::GuestMessage message);

// Media and links.
void relay_audio(RoomState& state, std::uint16_t slot, const wire::PacketBytes& packet);
// Builds the routes relay_audio would take for every member and publishes
// them for the guests' connections, putting the tap on any new guest's;
// nothing when none of what they are built from changed since the last.
void publish_audio_routes(RoomState& state);
void relay_video(RoomState& state, std::uint16_t slot, const wire::PacketBytes& packet);
void handle_link(RoomState& state, std::uint16_t slot, std::uint16_t rtt_ms, bool direct);

// What the preview of the room's published code shows; nothing without a
// code state.
void build_room_code_record(RoomState& state);

// Video bytes one member may have queued and not yet written. A packet that
// would pass it is lost for that member as if its queue were full (one
// packet is always let through into an empty budget).
inline constexpr std::size_t VIDEO_QUEUE_BYTE_BUDGET = 8 * 1024 * 1024;

}  // namespace tolvenar::room
