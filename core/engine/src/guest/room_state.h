// A guest's shared view of its room: who hosts, who comes next, who is in
// it, the key that carries the room to its next host, and why the current
// connection is ending. One mutex guards it all; the host's messages update
// it as they arrive.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "guest/guest_session.h"
#include "invite/endpoint_addr.h"
#include "wire/host_message.h"
#include "wire/peer_types.h"
#include "wire/records.h"

namespace tolvenar::guest {

// Why a connection ends, as far as the host said.
enum class Ending : std::uint8_t {
    Lost = 0,         // no reason known
    HostLeaving = 1,  // the host announced it is leaving
    Over = 2,         // kicked, or the room was closed
};

struct GuestRoomState {
    std::optional<invite::EndpointAddr> host;
    std::vector<wire::Successor> successors;
    std::map<std::uint16_t, wire::PeerInfo> members;
    std::optional<wire::ResumeKey> resume_key;
    bool private_room = false;  // as the last successor list said
    bool merging = false;       // the last list hands the room to its head's room
    Ending ending = Ending::Lost;
    // The numbers of each sender's latest lines: a line its sender sent
    // again to a new host may already have come from the old one.
    std::map<std::uint16_t, std::deque<std::uint32_t>> recent_lines;
};

// How many of a sender's line numbers are remembered.
inline constexpr std::size_t RECENT_LINES = 256;

// Shared by the connection's readers and the call's connection task.
struct SharedRoomState {
    std::mutex mutex;
    GuestRoomState state;
};

// The members keyed by slot; a later entry of a slot replaces an earlier one.
std::map<std::uint16_t, wire::PeerInfo> member_map(const std::vector<wire::PeerInfo>& peers);

// The id every host of the room derives from the room's resume key.
RoomId room_id_from_resume_key(const wire::ResumeKey& key);

// The host's address first when known, then each successor's, in order.
void publish_reconnect_addresses(const GuestRoomState& state, GuestSession& session);

// Whether the event is a numbered line already seen from its sender;
// remembers the number when it is not.
bool repeated_line(GuestRoomState& state, const wire::HostMessage& event);

// Applies one host message to the state (locked by the caller) and to the
// session. Returns whether the message goes on to the interface.
bool apply_host_message(GuestRoomState& state, GuestSession& session, const wire::HostMessage& message);

}  // namespace tolvenar::guest
