// Joining a room from an invite or a short code: a fresh endpoint, the host
// found (through the record directory for a code), greeted and answered,
// then the call's channels and its connection task.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "errors/core_error.h"
#include "guest/call_task.h"
#include "guest/guest_session.h"
#include "invite/parse_invite.h"
#include "net/endpoint.h"
#include "net/member_channels.h"
#include "net/room_connection.h"
#include "net/watch.h"
#include "protocol/facts.h"
#include "result/result.h"
#include "task/task.h"
#include "wire/guest_message.h"
#include "wire/host_message.h"
#include "wire/media_packet.h"

namespace tolvenar::guest {

inline constexpr std::chrono::seconds NET_START_LIMIT{25};

// A host that is busy (its permits all taken) is tried again after a pause
// that doubles from the first to the longest, the later half of each drawn
// at random so that a crowd turned away together does not come back
// together; for at most BUSY_RETRY_LIMIT after its first busy answer.
inline constexpr std::chrono::milliseconds BUSY_FIRST_PAUSE{200};
inline constexpr std::chrono::milliseconds BUSY_LONGEST_PAUSE{1600};
inline constexpr std::chrono::seconds BUSY_RETRY_LIMIT{8};

// The pause before retry number `retry` (0 first), given a random number.
task::Duration busy_pause(unsigned retry, std::uint32_t random);
// The same with a number drawn from the system's random source.
task::Duration random_busy_pause(unsigned retry);

// Where and how to greet a host that may be busy.
struct GreetTarget {
    net::NetEndpoint endpoint;
    invite::EndpointAddr addr;
    std::vector<std::string> alpns;
    GreetingMaker greeting;
    std::function<void()> on_busy_retry;
    // Bounds each try on its own; none leaves that to the caller's deadline.
    std::optional<task::Duration> try_limit;
};

// Greets until the host lets the guest in or refuses it for good; a busy
// host is tried again, after busy_pause, while BUSY_RETRY_LIMIT lasts from
// its first busy answer. `busy_seen` tells the caller, whose deadline may
// cut this short, that the host was there. A try past its limit fails
// with NoAnswer.
asio::awaitable<Result<GreetedConnection, CoreError>> greet_until_answered(GreetTarget target,
                                                                           const SecretArray<32>& auth_key,
                                                                           bool& busy_seen);

struct JoinRequest {
    wire::Profile profile;
    task::Duration connect_limit = NET_START_LIMIT;
    std::optional<SavedRoomKeys> room_keys;  // present for one of the user's own rooms
    invite::ParsedInvite target;
    net::RelaySettings settings;
};

// What the join takes from the rest of the program.
struct JoinServices {
    // The call's shared record; a linked guest Session when not given.
    std::function<std::shared_ptr<GuestSession>()> make_session;
    // Starts the room engine's accept loop of `endpoint` in `tasks`.
    std::function<void(task::TaskSet& tasks, net::NetEndpoint endpoint, net::RoomConnectionSender incoming)>
        start_accept_loop;
    // Binds the join's endpoint; the program's own endpoint by default.
    std::function<asio::awaitable<Result<net::NetEndpoint, CoreError>>(net::RelaySettings)> make_endpoint;
    // The identifiers offered to hosts, most preferred first.
    std::vector<std::string> alpns = guest_alpns();
    // Where short codes are looked up; the built-in directory when empty.
    std::string directory_url;
    // The room engine's side of a takeover; none ends the call instead.
    std::shared_ptr<RoomHosting> hosting;
    // Told each time a busy host is about to be tried again, on the join's task.
    std::function<void()> on_busy_retry;
};

// What a successful join hands to the interface.
struct JoinedRoom {
    std::vector<wire::PeerInfo> peers;
    std::uint16_t you = 0;
    std::uint16_t host = 0;
    net::InterfaceEnds channels;
    std::shared_ptr<net::LinkQuality> link_quality;
    std::shared_ptr<GuestSession> session;
    // The accept loop and the call's connection task; dropping it ends both.
    std::optional<task::TaskSet> tasks;
    net::NetEndpoint endpoint;
    // Member places of the room as far as this device can tell: its own
    // saved room says, any other may be the largest.
    std::size_t capacity = protocol::LARGE_ROOM_CAPACITY;
};

asio::awaitable<Result<JoinedRoom, CoreError>> join_room(JoinRequest request, JoinServices services);

// One outcome per join: the room, or the error's display text.
using NetStartOutcome = std::variant<JoinedRoom, std::string>;

// Runs the join under NET_START_LIMIT, sends its outcome (dropped when the
// interface has gone) and asks for a repaint.
asio::awaitable<void> net_start_task(JoinRequest request, JoinServices services,
                                     task::Sender<NetStartOutcome> net_start_channel,
                                     std::function<void()> request_repaint);

// The guest's half of leaving: takes the connection out of the session,
// closes it with "adios", then closes the endpoint and waits for it.
asio::awaitable<void> leave_room_as_guest(std::shared_ptr<GuestSession> session, net::NetEndpoint endpoint);

}  // namespace tolvenar::guest
