// Starting and ending a call on this device's side: hosting a room with its
// accept loop, attaching this device as a member of its own room, leaving
// as host or guest, and the takeover that turns a guest into the host.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "errors/core_error.h"
#include "guest/join.h"
#include "guest/takeover.h"
#include "net/endpoint.h"
#include "net/member_channels.h"
#include "net/room_connection.h"
#include "net/watch.h"
#include "result/result.h"
#include "room/records.h"
#include "session/session.h"
#include "task/channel.h"
#include "task/sync.h"
#include "wire/guest_message.h"
#include "wire/host_message.h"
#include "wire/media_packet.h"

namespace tolvenar::call {

// A departing host's pause after HostLeaving.
inline constexpr std::chrono::milliseconds HOST_LEAVE_PAUSE{300};
// How long a departing host lets its members' writers drain before it
// closes the endpoint; the writers themselves give up after as long.
inline constexpr std::chrono::seconds WRITER_DRAIN_LIMIT = net::FINISH_WAIT;

// The room connections an endpoint's accept loop handed on, so that a
// departing host can wait until they have closed.
class MemberConnections {
public:
    void add(net::PeerConnection connection);
    std::vector<net::PeerConnection> open() const;
    // Counts additions: read it (get), then the connections, then wait for
    // its change, and no addition goes unseen.
    task::WatchReceiver<std::uint64_t> changes() const { return m_changes.subscribe(); }

private:
    mutable std::mutex m_mutex;
    std::vector<net::PeerConnection> m_connections;
    std::uint64_t m_added = 0;
    task::WatchSender<std::uint64_t> m_changes = task::make_watch<std::uint64_t>(0).first;
};

// Runs the endpoint's accept loop in `tasks`, noting each room connection
// in `seen` on its way to `rooms`. With `hold_until`, room connections wait
// until it reads true (and are dropped once it ends unset).
// With `turn_away`, a room connection that arrives while it returns true is
// closed at once with the refusal code and "rechazado".
void start_room_accept_loop(task::TaskSet& tasks, net::NetEndpoint endpoint, net::RoomConnectionSender rooms,
                            std::shared_ptr<MemberConnections> seen,
                            std::optional<task::WatchReceiver<bool>> hold_until = std::nullopt,
                            std::function<bool()> turn_away = nullptr);

// A guest's host is heard when its last packet is younger than two
// keep-alive rounds (of the guest's endpoint); a silent host is about to be
// noticed as gone.
inline constexpr std::chrono::milliseconds HOST_HEARD_LATELY = 2 * net::KEEP_ALIVE_INTERVAL;
bool hears_its_host(const session::Session& session, std::chrono::steady_clock::time_point now,
                    std::chrono::milliseconds heard_lately = HOST_HEARD_LATELY);

struct HostedCall {
    std::shared_ptr<room::HostedRoom> room;
    std::shared_ptr<MemberConnections> connections;
};

// Makes the endpoint (with the saved room's identity when given), starts
// the room and its accept loop. Room connections wait until the room's own
// member is in (attach_local_member).
asio::awaitable<Result<HostedCall, CoreError>> host_room(std::optional<session::RoomKeySet> keys,
                                                         net::RelaySettings settings, bool reopened);

// This device's ends as a member of its own room. Its incoming voice and
// video are the room's own member queues.
struct LocalMemberEnds {
    net::InterfaceEnds channels;
    wire::host::Welcome welcome;
};

// Admits this device as the room's local member with its voice state and
// starts its forwarders in the room's tasks; with `resume` it takes back its
// reserved slot (and the resume request's voice state). With `chat` its
// chat lines wait there for the room's allowance.
asio::awaitable<Result<LocalMemberEnds, CoreError>> spawn_room_forwarders(std::shared_ptr<room::HostedRoom> room,
                                                                          wire::Profile profile, wire::VoiceState voice,
                                                                          std::shared_ptr<net::LinkQuality> minimums,
                                                                          std::optional<room::ResumeRequest> resume = {},
                                                                          std::shared_ptr<session::ChatOutbox> chat = nullptr);

struct LocalCall {
    std::shared_ptr<session::Session> session;
    LocalMemberEnds member;
    std::shared_ptr<net::LinkQuality> link_quality;
};

asio::awaitable<Result<LocalCall, CoreError>> attach_local_member(std::shared_ptr<room::HostedRoom> room,
                                                                  wire::Profile profile, wire::VoiceState voice);

// Ends this device's part in the call. A host puts Leave (or Close when it
// closes for everyone) to its room, lets the members' writers drain, sends
// the last code record and closes the endpoint; a guest says "adios".
asio::awaitable<void> leave_room(std::shared_ptr<session::Session> session, net::NetEndpoint endpoint,
                                 std::shared_ptr<MemberConnections> connections, bool close_for_everyone = false);

// A held call as the interface keeps it, for closing it.
struct CallHandle {
    std::shared_ptr<session::Session> session;
    session::GuestMessageSender commands;
    net::NetEndpoint endpoint;  // the one this device used for the call
    std::shared_ptr<MemberConnections> connections;
};

// The leave dialog's "Close for everyone" and the program's exit: a host
// that closes for everyone ends the room for all (RoomClosed); anything
// else is leave_room. Nothing without a call.
asio::awaitable<void> close_room_session(std::optional<CallHandle> call, bool close_for_everyone);

// The takeover on top of host_room's parts: the session sees this device
// as the host once the room answers.
class SessionHosting final : public guest::RoomHosting {
public:
    SessionHosting(std::shared_ptr<session::Session> session, std::shared_ptr<MemberConnections> connections)
        : m_session(std::move(session)), m_connections(std::move(connections)) {}

    asio::awaitable<Result<guest::TakenRoom, CoreError>> take_over(guest::HostingRequest request,
                                                                  wire::Profile profile,
                                                                  wire::VoiceState voice) override;
    asio::awaitable<void> hand_over(wire::Successor head, wire::ResumeKey key) override;

private:
    std::shared_ptr<session::Session> m_session;
    std::shared_ptr<MemberConnections> m_connections;
    // The room taken over last, held until the next one or the call's end.
    std::shared_ptr<room::HostedRoom> m_room;
    bool m_own_endpoint = false;               // whether that room has an endpoint of its own
};

// The join's services with the real session, accept loop and takeover.
struct CallServices {
    guest::JoinServices join;
    std::shared_ptr<session::Session> session;
    std::shared_ptr<MemberConnections> connections;
};
CallServices call_join_services();

// How long opening a saved room tries to join whoever hosts it now.
inline constexpr std::chrono::seconds SAVED_ROOM_JOIN_LIMIT{10};

// A call this device joined, with what its leave needs.
struct JoinedCall {
    guest::JoinedRoom room;
    std::shared_ptr<session::Session> session;
    std::shared_ptr<MemberConnections> connections;
};

// A room this device hosts, with itself as its local member.
struct HostingCall {
    HostedCall hosted;
    LocalCall local;
};

using OpenedCall = std::variant<JoinedCall, HostingCall>;

// host_room, then this device as the room's first member. A room whose own
// member could not join stops again with its tasks and its endpoint.
asio::awaitable<Result<HostingCall, CoreError>> host_and_attach(std::optional<session::RoomKeySet> keys,
                                                                net::RelaySettings settings, bool reopened,
                                                                wire::Profile profile, wire::VoiceState voice);

// Opens one of the user's saved rooms: with the public relays and a code
// length it first tries, for SAVED_ROOM_JOIN_LIMIT, to join whoever hosts
// the room now under the code every member derives from the room key. Only
// the host's refusal ends there; any other outcome hosts the room with its
// saved key and identity.
asio::awaitable<Result<OpenedCall, CoreError>> open_saved_room(net::RelaySettings settings, session::RoomKeySet keys,
                                                               wire::Profile profile, wire::VoiceState voice);

}  // namespace tolvenar::call
