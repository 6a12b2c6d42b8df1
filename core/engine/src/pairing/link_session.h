// One incoming link connection from beginning to end: admission by the
// peer limiter, one framed request, the decision under the state's lock
// (with its change and its event), and one framed reply.
#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "pairing/link_event.h"
#include "pairing/link_slots.h"
#include "pairing/link_state.h"
#include "quic/endpoint.h"
#include "result/result.h"
#include "secret/secure_bytes.h"
#include "task/channel.h"

namespace tolvenar::pairing {

inline constexpr std::size_t PEER_LIMITER_PRUNE_AT = 512;
inline constexpr std::size_t PENDING_REQUESTS_STOP_STRANGERS = 50;
inline constexpr std::size_t GIFT_KEY_BYTES = 64;

// Where events go: the channel the interface drains, and the wake that asks
// it for a frame, since nothing else would wake an idle window.
struct LinkEventSender {
    // try_send is thread-safe; it is not const only by its signature.
    mutable task::Sender<LinkEvent> channel;
    std::shared_ptr<const std::function<void()>> wake;

    // Queues the event; dropped silently once the receiver is gone.
    void send(LinkEvent event) const;
    void ask_for_frame() const;
};

// Why a session ended without a reply. Nothing reads it but tests.
enum class SessionEnd : std::uint8_t {
    TurnedAway,     // the peer limiter said no
    NoStream,       // no stream, or the connection went first
    BadFrame,       // a length above the limit, or a body cut short
    BadMessage,     // the body is not a link request
    NoBinding,      // a pairing whose connection gave no binding
    ReplyTooLarge,  // the encoded reply is above the frame limit
    WriteFailed,    // the reply could not be written or finished
};

// The peer limiter's decision, on the locked fields.
bool admit_peer(LinkStateData& data, const PeerId& peer, task::SteadyTime now);
// Counts pending requests and then asks the stranger limiter.
bool allow_stranger_request(LinkStateData& data, task::SteadyTime now);

struct Handled {
    wire::LinkReply reply;
    bool event_sent = false;
};

// Judges one request in one hold of the lock: the checks, the change, the
// event, and the copy of the own values for the reply. A request that is not
// allowed is answered Denied. `binding` is the connection's binding, needed
// by a pairing only.
Handled handle_link_request(LinkState& state, const PeerId& peer, wire::LinkMessage message,
                            const std::optional<SecretArray<32>>& binding, const LinkEventSender& events,
                            task::SteadyTime now);

// What the listener bounds beyond the peer limiter: the connection's place
// among the slots, proven at admission (a stranger past its shares is
// turned away there), and the moment by which a stranger's whole request
// must have arrived.
struct SessionBounds {
    LinkSlotHold* hold = nullptr;
    std::optional<task::SteadyTime> stranger_request_by;
};

asio::awaitable<Result<void, SessionEnd>> link_session(p2p::Connection connection, std::shared_ptr<LinkState> state,
                                                       LinkEventSender events, SessionBounds bounds = {});

}  // namespace tolvenar::pairing
