// Link requests to a peer known only by its UserId: one connection from the
// link endpoint, one request, one reply, each exchange within 20 s and its
// reply within 10 s; and the small request tasks built on them.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "errors/core_error.h"
#include "invite/endpoint_addr.h"
#include "pairing/link_endpoint.h"
#include "result/result.h"
#include "wire/link_message.h"

namespace tolvenar::pairing {

inline constexpr std::chrono::seconds EXCHANGE_LIMIT{20};
inline constexpr std::chrono::seconds REPLY_LIMIT{10};

// A directory that turns a lookup away for now is asked again after these
// pauses, each twice the last.
inline constexpr std::chrono::milliseconds LOOKUP_BUSY_FIRST_PAUSE{250};
inline constexpr std::chrono::milliseconds LOOKUP_BUSY_LAST_PAUSE{2000};
inline constexpr int LOOKUP_BUSY_RETRIES = 5;

// A peer that refuses the attempt at once (it is busy) is tried again after
// these pauses, each twice the last, until the exchange's time runs out.
inline constexpr std::chrono::milliseconds REFUSED_FIRST_PAUSE{20};
inline constexpr std::chrono::milliseconds REFUSED_LAST_PAUSE{250};

// The peer's link address from its record, looked up once and kept while
// the record is fresh. Fails with PcSilent.
asio::awaitable<Result<invite::EndpointAddr, CoreError>> resolve_peer(std::shared_ptr<LinkHandle> handle, PeerId peer);

// A reply, no reply (nullopt: connected, but the stream, the request or the
// reply failed, or no reply came in 10 s), or PcSilent when the peer could
// not be reached or the 20 s ran out.
asio::awaitable<Result<std::optional<wire::LinkReply>, CoreError>> link_exchange(std::shared_ptr<LinkHandle> handle,
                                                                                PeerId peer, wire::LinkMessage message);
// The same, every failure being PcSilent.
asio::awaitable<Result<wire::LinkReply, CoreError>> link_exchange_bound(std::shared_ptr<LinkHandle> handle, PeerId peer,
                                                                       wire::LinkMessage message);

// KnockDeclined with the own name; every outcome is dropped.
asio::awaitable<void> send_knock_refusal(std::shared_ptr<LinkHandle> handle, PeerId peer);
// Delivered is success, another reply Unlinked, no reply or a failure PcSilent.
asio::awaitable<Result<void, CoreError>> send_call_answer(PeerId caller, std::uint64_t call, wire::CallReply answer,
                                                          std::shared_ptr<LinkHandle> handle);
// InviteToRoom with the own name: Delivered is success, another reply
// Unlinked, a failed exchange PcSilent.
asio::awaitable<Result<void, CoreError>> send_room_invite_link(PeerId peer, std::string invite,
                                                               std::shared_ptr<LinkHandle> handle);

// How a direct call reached the friend's device.
enum class CallDelivery : std::uint8_t {
    Call,        // it rings there
    RoomInvite,  // an older program that knows no calls got a room invitation instead
};
// The call with the own name, the invite of the caller's room and the call
// id: Delivered rings, another reply is Unlinked; a friend that gives no
// reply at all gets the invite as a room invitation instead.
asio::awaitable<Result<CallDelivery, CoreError>> place_direct_call(PeerId callee, std::uint64_t call, std::string invite,
                                                                   std::shared_ptr<LinkHandle> handle);

}  // namespace tolvenar::pairing
