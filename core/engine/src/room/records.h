// The records through which the parts of a hosted room meet: the actor's
// input, each member's queues, the shared handle, the member record and the
// actor's private state. Only the room actor touches RoomState and the
// members in it; everything else reaches the room through its input.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <utility>
#include <variant>
#include <vector>

#include "errors/core_error.h"
#include "invite/endpoint_addr.h"
#include "net/endpoint.h"
#include "net/watch.h"
#include "net/writers.h"
#include "protocol/facts.h"
#include "records/code_publisher.h"
#include "records/publication_task.h"
#include "result/result.h"
#include "room/audio_routes.h"
#include "room/token_bucket.h"
#include "task/channel.h"
#include "task/clock.h"
#include "task/runtime.h"
#include "task/sync.h"
#include "wire/guest_message.h"
#include "wire/host_message.h"
#include "wire/media_packet.h"

namespace tolvenar::room {

// Member places of a room.

inline constexpr std::size_t ROOM_INPUT_CAPACITY = 1024;

// One event as queued for members. A broadcast queues the same immutable
// message for every recipient, so a chat picture is held once however many
// members wait for it; what each member receives is unchanged.
using MemberEvent = net::SharedHostMessage;
inline MemberEvent share_event(wire::HostMessage message) {
    return std::make_shared<const wire::HostMessage>(std::move(message));
}

// What a newcomer is sent right after its Welcome in the largest room: one
// event per published extra of every other member (13 kinds), one per peer
// that did not fit whole into the Welcome, and the successor list. The
// event queue holds all of that on top of its ordinary 256 places, so that a
// replay never overflows the queue and removes the member while it joins.
inline constexpr std::size_t REPLAY_KINDS = 13;
inline constexpr std::size_t MAX_JOIN_EVENTS = REPLAY_KINDS * (protocol::LARGE_ROOM_CAPACITY - 1) + protocol::LARGE_ROOM_CAPACITY + 1;
inline constexpr std::size_t MEMBER_EVENT_QUEUE_CAPACITY = net::MESSAGE_QUEUE_CAPACITY + MAX_JOIN_EVENTS;

// The room keeps these ends; a full event queue removes the member, a full
// audio or video queue loses the packet for that member only.
struct MemberQueueSenders {
    task::Sender<MemberEvent> events;
    task::Sender<wire::PacketBytes> audio;
    task::Sender<wire::PacketBytes> video;
    // A guest's connection: relayed audio goes straight onto it as datagrams,
    // every recipient's copy in one batch, instead of through `audio`.
    std::optional<p2p::Connection> datagrams;
};

// The member's writers (or the host's own interface) drain these.
struct MemberQueueReceivers {
    task::Receiver<MemberEvent> events;
    task::Receiver<wire::PacketBytes> audio;
    task::Receiver<wire::PacketBytes> video;
};

struct MemberQueues {
    MemberQueueSenders senders;
    MemberQueueReceivers receivers;
};

// Events MEMBER_EVENT_QUEUE_CAPACITY, audio 128, video 12.
MemberQueues new_member_queues();

// What the actor answers an admission: the Welcome to write, or the refusal.
using AdmitAnswer = Result<wire::host::Welcome, JoinRefusal>;

struct ResumeRequest {
    std::uint16_t slot = 0;
    wire::VoiceState voice;
};

namespace input {

// A greeted, authenticated connection (or the host's own member) asking
// for a place.
struct Admit {
    wire::Profile profile;  // as received
    MemberQueueSenders queues;
    task::OneShotSender<AdmitAnswer> answer;
    std::shared_ptr<net::LinkQuality> minimums;  // the host's own member only
    std::optional<ResumeRequest> resume;         // a Resume greeting
    bool local = false;                          // the host's own member
    std::uint8_t minor = 0;
    // The connection's authenticated endpoint id; none for the host's own
    // member. A resumption must come from the id the reservation names.
    std::optional<p2p::EndpointId> remote_id;
    // The host's own member comes in muted or deafened as its user is; a
    // guest starts unmuted until its first Voice.
    wire::VoiceState voice{};
};

struct Command {
    std::uint16_t slot = 0;
    wire::GuestMessage message;
};

// One AudioPacket as received (slot still 0).
struct Audio {
    std::uint16_t slot = 0;
    wire::PacketBytes packet;
};

// One VideoPacket as received (slot still 0).
struct Video {
    std::uint16_t slot = 0;
    wire::PacketBytes packet;
};

struct Gone {
    std::uint16_t slot = 0;
};

struct Link {
    std::uint16_t slot = 0;
    std::uint16_t rtt_ms = 0;
    bool direct = false;
};

struct PathReport {
    std::uint16_t slot = 0;
    std::uint32_t delay_ms = 0;       // current RTT above the lowest recent one
    std::uint32_t loss_permille = 0;  // 0 to 1000
};

struct GraceOver {};
// The host's user made the room private or open; the members learn it with
// the successor list, so that whoever hosts next keeps it.
struct SetPrivate {
    bool private_room = false;
};
// Another host holds this same room: the members follow this device there.
struct MergeTarget {
    wire::ResumeKey key;  // the one that host let this device resume with
    wire::Successor head;
};
struct Leave {
    std::optional<MergeTarget> into;
};
struct Close {};

// May the room close for lack of members? The actor ends when it answers
// true, after setting `closed`.
struct IdleQuery {
    task::OneShotSender<bool> reply;
    std::shared_ptr<std::atomic<bool>> closed;
};

}  // namespace input

using RoomInput = std::variant<input::Admit, input::Command, input::Audio, input::Video, input::Gone, input::Link,
                               input::PathReport, input::GraceOver, input::SetPrivate, input::Leave, input::Close,
                               input::IdleQuery>;
static_assert(std::variant_size_v<RoomInput> == 12);

// Producers wait for a place, except the datagram reader, which drops the
// packet when the input is full.
using RoomInputSender = task::Sender<RoomInput>;
using RoomInputReceiver = task::Receiver<RoomInput>;
inline std::pair<RoomInputSender, RoomInputReceiver> new_room_input_channel() {
    return task::make_channel<RoomInput>(ROOM_INPUT_CAPACITY);
}

// A 32-byte secret read by many tasks (the room key, the resume key the
// room started with); readers hold the read lock for one check.
using SharedSecret = records::SharedKey;

// Every member address the host knows, in slot order, replaced as a whole.
class SharedAddressList {
public:
    std::vector<invite::EndpointAddr> get() const {
        std::shared_lock lock(m_mutex);
        return m_list;
    }
    void replace(std::vector<invite::EndpointAddr> list) {
        {
            std::unique_lock lock(m_mutex);
            m_list.swap(list);
        }
        m_changes.set(++m_version);
    }
    // Counts replacements: read it (get), then read the list, then wait for
    // its change, and no replacement goes unseen.
    task::WatchReceiver<std::uint64_t> changes() const { return m_changes.subscribe(); }

private:
    mutable std::shared_mutex m_mutex;
    std::vector<invite::EndpointAddr> m_list;
    std::atomic<std::uint64_t> m_version{0};
    task::WatchSender<std::uint64_t> m_changes = task::make_watch<std::uint64_t>(0).first;
};

// A member of the previous host expected back with Resume.
struct ReservedMember {
    wire::Profile profile;
    wire::VoiceState voice;
    std::uint16_t slot = 0;
    // The member's endpoint id from the last successor list, when it was
    // listed there.
    std::optional<p2p::EndpointId> endpoint;
};

// A chat item sent while a place was held: what its member receives on
// resuming, `newer` from protocol minor `minimum` on, `older` below it
// (none: nothing), as it would have had it been there.
struct MissedEvent {
    std::uint8_t minimum = 0;
    MemberEvent newer;
    MemberEvent older;
};
// The chat items one held place keeps; what the room says beyond that is
// not kept. They follow the resume's replay in the event queue's ordinary
// places and leave half of them to what comes next.
inline constexpr std::size_t MISSED_EVENTS_KEPT = net::MESSAGE_QUEUE_CAPACITY / 2;

// A held place: the member's last PeerInfo, who may take it back, and the
// chat it missed while it was away.
struct Reservation {
    wire::PeerInfo info;
    std::optional<p2p::EndpointId> endpoint;
    std::vector<MissedEvent> missed;
};

// The shared handle of a room this device hosts.
struct HostedRoom {
    net::NetEndpoint endpoint;
    std::shared_ptr<SharedAddressList> member_addresses;
    RoomInputSender input;
    std::shared_ptr<SharedSecret> room_key;
    std::shared_ptr<records::CodePublisher> code_state;
    std::shared_ptr<std::atomic<bool>> idle_closed;
    task::WatchReceiver<bool> address_ready;  // copy it to read or wait
    std::array<std::uint8_t, 32> room_id{};
    task::TaskSet tasks;  // dropping it aborts every room task
    bool relays = false;
    // A room taken over: whether its last host kept it private. None for a
    // room this device opened, whose user says.
    std::optional<bool> handed_private{};
    // True once the room's own local member is in; a fresh host's accept
    // loop holds room connections until then, so no guest takes the host's
    // slot for its own.
    task::WatchReceiver<bool> local_member_in{};
    std::size_t capacity = protocol::SMALL_ROOM_CAPACITY;  // member places

    bool is_address_ready() const {
        auto cell = address_ready;
        return cell.get();
    }
};

using KeyframeWaitKey = std::pair<std::uint16_t, std::uint8_t>;  // source slot, camera flag

// One member, as the actor keeps it.
struct RoomMember {
    wire::PeerInfo info;
    std::optional<wire::Card> card;
    std::optional<wire::Bytes> talking_avatar;
    std::optional<wire::Bytes> talking_gif;
    std::optional<wire::Bytes> backdrop;
    std::optional<wire::BadgeProof> badge;
    std::optional<wire::Seal> seal;
    std::optional<wire::MemberProof> membership;
    std::optional<wire::Decor> decor;
    std::optional<wire::Bytes> banner_gif;
    std::optional<std::string> music;
    MemberBuckets buckets;
    std::optional<task::SteadyTime> last_open_video_at;
    MemberQueueSenders queues;
    std::set<std::uint16_t> watching;
    std::map<KeyframeWaitKey, std::optional<task::SteadyTime>> keyframe_waits;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> path_report;  // delay ms, loss permille
    std::optional<std::uint16_t> controller;
    std::optional<wire::LinkInfo> link;
    std::optional<wire::host::FriendTag> friend_tag;  // its `from` is this member's slot
    std::uint8_t minor = 0;
    // Which admission brought this member in: a member resumed into the same
    // slot has other queues, and so other audio routes.
    std::uint64_t admission = 0;
    // Bytes of video queued for this member and not yet taken by its writer.
    std::shared_ptr<std::atomic<std::size_t>> queued_video_bytes = std::make_shared<std::atomic<std::size_t>>(0);

    RoomMember(wire::PeerInfo peer, MemberQueueSenders senders, std::uint8_t protocol_minor, task::SteadyTime now)
        : info(std::move(peer)), buckets(now), queues(std::move(senders)), minor(protocol_minor) {}
};

// The actor's private state.
struct RoomState {
    wire::ResumeKey resume_key;
    std::map<std::uint16_t, RoomMember> members;
    std::map<std::uint16_t, Reservation> reserved;
    std::map<std::uint16_t, invite::EndpointAddr> addresses;
    std::shared_ptr<records::CodePublisher> code_state;  // a reopened room only
    std::size_t capacity = protocol::SMALL_ROOM_CAPACITY;
    std::shared_ptr<net::LinkQuality> minimums;
    std::shared_ptr<SharedAddressList> member_addresses;
    net::NetEndpoint endpoint;
    std::uint16_t slot_counter = 0;
    std::optional<std::uint16_t> owner_slot;
    bool relays = false;
    bool private_room = false;
    std::shared_ptr<task::SteadyClock> clock;  // buckets, key-frame waits, open video
    task::WatchSender<bool> local_member_in;   // set once owner_slot is

    // Relay scratch: the connections one packet goes to, kept to reuse.
    std::vector<p2p::Connection> relay_targets;
    // Voice relayed on the endpoint's strand: the routes published for it,
    // and the members whose connection has the tap that reads them.
    AudioRouteHolder audio_routes;
    std::map<std::uint16_t, p2p::Connection> audio_tapped;
    // What the published routes were built from, and the same for this turn
    // (kept to reuse), so that a turn that changes none of it publishes nothing.
    std::vector<std::uint64_t> audio_route_inputs;
    std::vector<std::uint64_t> audio_route_scratch;
    std::uint64_t admissions = 0;

    task::SteadyTime now() const { return clock->steady_now(); }
};

}  // namespace tolvenar::room
