// The link endpoint: the device's second endpoint, named by its identity key
// so that its id is the user's UserId, accepting only the link protocol,
// publishing its address so that friends and phones find it by that id,
// and serving at most 48 one-request connections at a time, of which no
// one address and no crowd of strangers can take every one.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "errors/core_error.h"
#include "identity/user_id.h"
#include "invite/endpoint_addr.h"
#include "net/endpoint.h"
#include "net/publication_endpoint.h"
#include "pairing/link_event.h"
#include "pairing/link_session.h"
#include "pairing/link_slots.h"
#include "pairing/link_state.h"
#include "records/code_publisher.h"
#include "records/directory_client.h"
#include "result/result.h"
#include "task/runtime.h"
#include "task/sync.h"

namespace tolvenar::pairing {

inline constexpr std::size_t LINK_CONNECTION_SLOTS = 48;
inline constexpr std::chrono::seconds ONLINE_WAIT{6};
inline constexpr std::chrono::seconds LINK_SESSION_LIMIT{10};
inline constexpr std::chrono::milliseconds LINK_CLOSE_PAUSE{200};
inline constexpr std::uint64_t LINK_CLOSE_CODE = 0;

// The newest profile form a friend left unanswered, and when.
struct Reachability {
    std::uint8_t outcome = 0;
    task::SteadyTime recorded{};
};

// The phone-link code in use: its publication state and the tasks that
// keep it published.
struct CodeSlot {
    std::shared_ptr<records::CodePublisher> publisher;
    std::unique_ptr<task::TaskSet> tasks;
};

// A peer's address as its record gave it, kept while the record is fresh.
struct CachedAddress {
    invite::EndpointAddr addr;
    std::chrono::system_clock::time_point expires;
};

// The running link endpoint as the application keeps it, behind a shared
// pointer. Each lock guards one member and is never held with another.
class LinkHandle {
public:
    LinkHandle(asio::any_io_executor runtime, net::NetEndpoint endpoint, std::shared_ptr<LinkState> state,
               task::Receiver<LinkEvent> events, bool hide_ip);
    LinkHandle(const LinkHandle&) = delete;
    LinkHandle& operator=(const LinkHandle&) = delete;

    const asio::any_io_executor runtime;
    const net::NetEndpoint endpoint;
    const std::shared_ptr<LinkState> state;
    const std::shared_ptr<net::EndpointPublication> publication;
    // For phone-link codes: made once the address is published, they do
    // not wait for it to settle.
    const std::shared_ptr<net::EndpointPublication> code_publication;
    const std::optional<records::DirectoryClient> directory;
    const bool hide_ip;

    // The accept loop's connection slots; copies share the permits. The
    // ledger says who holds them.
    task::Semaphore slots{LINK_CONNECTION_SLOTS};
    const std::shared_ptr<LinkSlotLedger> ledger = std::make_shared<LinkSlotLedger>();

    std::mutex events_mutex;
    task::Receiver<LinkEvent> events;

    std::mutex reachability_mutex;
    std::map<PeerId, Reachability> reachability;

    std::mutex addresses_mutex;
    std::map<PeerId, CachedAddress> addresses;

    // Dropped before the records above: dropping a set cancels its tasks.
    task::TaskSet accept_tasks;
    task::TaskSet address_tasks;
    task::TaskSet detached_tasks;  // code clean-ups and expiries
    std::mutex code_mutex;
    std::optional<CodeSlot> code;
};

struct LinkListenerInputs {
    identity::IdentityKey identity;
    std::string own_name;
    std::vector<LinkedDeviceEntry> linked;
    net::RelaySettings net;
    // The settings' flags and friend list, so that the state is right from
    // the first connection on.
    std::vector<LinkFriend> friends;
    bool share_room_with_friends = true;
    bool friend_requests_open = true;
    // Asks the interface for a frame when an event arrives.
    std::function<void()> wake;
};

using LinkOutcome = Result<std::shared_ptr<LinkHandle>, CoreError>;

// Builds and binds the endpoint, publishes its address (waiting up to 6 s
// for the first publication), creates the state and starts the accept loop.
// Fails with PublicRelaysOnly before binding unless `net` uses the public
// relays and carries a code length, and with NetworkStart when binding fails.
asio::awaitable<LinkOutcome> link_listener(LinkListenerInputs inputs);

// Runs the listener, sends its outcome (dropped when nobody waits) and then
// asks for a frame.
asio::awaitable<void> link_listener_task(LinkListenerInputs inputs, task::OneShotSender<LinkOutcome> outcome,
                                         std::function<void()> repaint);

// Admits at most 48 connections at a time, and from one address at most
// its share of attempts under way; refuses the others before any
// handshake. Runs until the endpoint stops delivering attempts.
asio::awaitable<void> link_accept_loop(net::NetEndpoint endpoint, std::shared_ptr<LinkState> state,
                                       LinkEventSender events, task::Semaphore slots,
                                       std::shared_ptr<LinkSlotLedger> ledger);

// One admitted attempt: its handshake within the proof limit of its
// arrival, a stranger's request too, the session within 10 s of the
// handshake, then 200 ms before the close with code 0 and an empty reason.
asio::awaitable<void> link_connection(p2p::Incoming attempt, task::Permit permit, LinkSlotHold hold,
                                      std::shared_ptr<LinkState> state, LinkEventSender events);

void set_friend_reachability(LinkHandle& handle, const PeerId& id, std::uint8_t outcome, task::SteadyTime now);

}  // namespace tolvenar::pairing
