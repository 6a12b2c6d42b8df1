/*
 * Sends single requests to peers known by id and turns what comes back into a few outcomes. A
 * request runs through link_exchange, which puts one time limit around finding the address,
 * connecting, writing and reading the reply. Addresses are cached in the shared LinkHandle under
 * its addresses_mutex, filled by resolve_peer and dropped when connecting fails. The functions for
 * knocks, calls and invitations build a message and interpret the reply. The difference they rest
 * on is between a peer that could not be reached, which is an error, and one that connected but
 * gave no reply, which is an empty success.
 */
#include "pairing/link_requests.h"

#include <algorithm>

#include "records/address_record.h"
#include "records/code_record.h"
#include "task/blocking.h"
#include "task/timer.h"

namespace tolvenar::pairing {
namespace {

// The one error for a missing address, a failed connection and an exhausted time limit, so callers
// cannot tell these apart.
CoreError silent() { return CoreError(CoreError::Kind::PcSilent); }

using Exchanged = Result<std::optional<wire::LinkReply>, CoreError>;

// Takes the lock itself, so it must be called without it. Forgetting a peer that is not cached
// does nothing.
void forget_address(LinkHandle& handle, const PeerId& peer) {
    std::lock_guard lock(handle.addresses_mutex);
    handle.addresses.erase(peer);
}

// Leaves the connection open on every path; exchange_steps closes it.
asio::awaitable<std::optional<wire::LinkReply>> request_and_reply(p2p::Connection& connection,
                                                                  const wire::LinkMessage& message) {
    auto stream = co_await connection.open_bi();
    if (!stream) co_return std::nullopt;
    auto written = co_await wire::write_link_message(stream->send, message);
    if (!written) co_return std::nullopt;
    // Two layers can be empty: the outer one when the time ran out, the inner one when reading
    // failed. Both count as no reply.
    auto reply = co_await task::with_timeout(REPLY_LIMIT, wire::read_link_message(stream->recv));
    if (!reply || !*reply) co_return std::nullopt;
    co_return reply->release_value();
}

// Takes its arguments by value so that the coroutine owns them across its suspensions. It sets no
// limit of its own and has to run under the timeout in link_exchange.
asio::awaitable<Exchanged> exchange_steps(std::shared_ptr<LinkHandle> handle, PeerId peer, wire::LinkMessage message) {
    auto addr = co_await resolve_peer(handle, peer);
    if (!addr) co_return fail(addr.release_error());
    const p2p::EndpointAddr dial = net::to_p2p_addr(*addr);
    auto connected = co_await handle->endpoint->connect(dial, std::string(net::LINK_ALPN));
    // A peer too busy to take the attempt refuses it at once, before any
    // handshake: it is tried again a moment later, within the exchange's
    // time. Strangers on the same address look the same until then.
    auto pause = REFUSED_FIRST_PAUSE;
    // Has no retry count: a peer that keeps refusing is tried until link_exchange's limit ends the
    // exchange. Any other connection error leaves the loop at once.
    while (!connected && connected.error().kind == p2p::ConnectionError::Kind::Refused) {
        co_await task::sleep_for(pause);
        // The pauses run 20, 40, 80, 160 and then 250 ms, since doubling 160 would pass the cap.
        pause = std::min(pause * 2, REFUSED_LAST_PAUSE);
        connected = co_await handle->endpoint->connect(dial, std::string(net::LINK_ALPN));
    }
    if (!connected) {
        // The address may be the peer's last one; the next attempt looks it up again.
        forget_address(*handle, peer);
        co_return fail(silent());
    }
    p2p::Connection connection = connected.release_value();
    std::optional<wire::LinkReply> reply = co_await request_and_reply(connection, message);
    // The reply is already held locally, so closing loses nothing.
    connection.close(LINK_CLOSE_CODE, "");
    co_return reply;
}

}  // namespace

asio::awaitable<Result<invite::EndpointAddr, CoreError>> resolve_peer(std::shared_ptr<LinkHandle> handle, PeerId peer) {
    const task::Clocks clocks = co_await task::current_clocks();
    const auto now = clocks.wall->wall_now();
    {
        // The inner block releases the lock before the lookup, so it is not held while the
        // coroutine is suspended.
        std::lock_guard lock(handle->addresses_mutex);
        const auto cached = handle->addresses.find(peer);
        if (cached != handle->addresses.end()) {
            // An entry is already stale at the exact moment it expires.
            if (now < cached->second.expires) co_return cached->second.addr;
            handle->addresses.erase(cached);
        }
    }
    if (!handle->directory) co_return fail(silent());
    // The job owns copies of the client and the id, so it does not reach into the handle while it
    // runs elsewhere.
    auto lookup = [client = *handle->directory, peer] { return records::fetch_record_packet(client, peer); };
    // A directory that turns the lookup away for now (many devices behind
    // one address look up at once) is asked again a moment later, rather
    // than the friend being told the peer is not answering.
    auto packet = co_await task::run_blocking(lookup);
    auto pause = LOOKUP_BUSY_FIRST_PAUSE;
    // At most six lookups: the first and five retries, after pauses of 250, 500, 1000, 2000 and
    // 2000 ms, 5.75 s in all. A miss other than Busy is final.
    for (int retry = 0; !packet && packet.error() == records::LookupMiss::Busy && retry < LOOKUP_BUSY_RETRIES; ++retry) {
        co_await task::sleep_for(pause);
        pause = std::min(pause * 2, LOOKUP_BUSY_LAST_PAUSE);
        packet = co_await task::run_blocking(lookup);
    }
    if (!packet) co_return fail(silent());
    // The clock is read again because lookups and pauses may have taken seconds since `now`.
    const auto checked_at = clocks.wall->wall_now();
    auto found = records::read_address_record(*packet, peer, checked_at);
    if (!found) co_return fail(silent());
    std::lock_guard lock(handle->addresses_mutex);
    // Expiry counts from the record's own stamp, not from this lookup: a record stamped ten
    // minutes ago is kept ten minutes less than RECORD_MAX_AGE.
    handle->addresses[peer] = CachedAddress{found->addr, found->stamped + records::RECORD_MAX_AGE};
    co_return found->addr;
}

asio::awaitable<Result<std::optional<wire::LinkReply>, CoreError>> link_exchange(std::shared_ptr<LinkHandle> handle,
                                                                                PeerId peer, wire::LinkMessage message) {
    // The limit covers the address lookup too. A connection made after 15 s leaves 5 s for the
    // reply, and running out then gives PcSilent rather than an empty reply.
    auto outcome = co_await task::with_timeout(EXCHANGE_LIMIT, exchange_steps(handle, peer, std::move(message)));
    if (!outcome) co_return fail(silent());
    co_return outcome.release_value();
}

asio::awaitable<Result<wire::LinkReply, CoreError>> link_exchange_bound(std::shared_ptr<LinkHandle> handle, PeerId peer,
                                                                       wire::LinkMessage message) {
    auto outcome = co_await link_exchange(std::move(handle), peer, std::move(message));
    // The order of the tests matters: the inner optional exists only when the exchange succeeded.
    if (!outcome || !*outcome) co_return fail(silent());
    co_return std::move(**outcome);
}

asio::awaitable<void> send_knock_refusal(std::shared_ptr<LinkHandle> handle, PeerId peer) {
    wire::LinkMessage message(wire::link::KnockDeclined{snapshot_link_profile(*handle->state).name});
    auto outcome = co_await link_exchange_bound(handle, peer, std::move(message));
    (void)outcome;
}

asio::awaitable<Result<void, CoreError>> send_call_answer(PeerId caller, std::uint64_t call, wire::CallReply answer,
                                                          std::shared_ptr<LinkHandle> handle) {
    wire::LinkMessage message(wire::link::CallAnswer{call, answer});
    auto outcome = co_await link_exchange(handle, caller, std::move(message));
    // Folds an empty reply into PcSilent, so Unlinked is left to mean that the peer did answer,
    // but not with Delivered.
    if (!outcome || !*outcome) co_return fail(silent());
    if (!std::holds_alternative<wire::link::Delivered>(**outcome)) co_return fail(CoreError(CoreError::Kind::Unlinked));
    co_return Result<void, CoreError>{};
}

asio::awaitable<Result<void, CoreError>> send_room_invite_link(PeerId peer, std::string invite,
                                                               std::shared_ptr<LinkHandle> handle) {
    wire::LinkMessage message(wire::link::InviteToRoom{snapshot_link_profile(*handle->state).name, std::move(invite)});
    auto outcome = co_await link_exchange_bound(handle, peer, std::move(message));
    if (!outcome) co_return fail(outcome.release_error());
    if (!std::holds_alternative<wire::link::Delivered>(*outcome)) co_return fail(CoreError(CoreError::Kind::Unlinked));
    co_return Result<void, CoreError>{};
}

asio::awaitable<Result<CallDelivery, CoreError>> place_direct_call(PeerId callee, std::uint64_t call, std::string invite,
                                                                   std::shared_ptr<LinkHandle> handle) {
    const std::string own_name = snapshot_link_profile(*handle->state).name;
    // The invite is copied here, not moved, because the fallback below may still need it.
    wire::LinkMessage message(wire::link::DirectCall{own_name, call, invite});
    auto outcome = co_await link_exchange(handle, callee, std::move(message));
    // An unreachable peer ends here; the fallback is only for one that connected.
    if (!outcome) co_return fail(outcome.release_error());
    if (*outcome) {
        // Any reply shows that the peer understood the request, so a refusal is not followed by an
        // invitation.
        if (!std::holds_alternative<wire::link::Delivered>(**outcome)) co_return fail(CoreError(CoreError::Kind::Unlinked));
        co_return CallDelivery::Call;
    }
    // Connected but no reply: a program from before calls, which drops the
    // request it cannot read. It still knows room invitations.
    auto invited = co_await send_room_invite_link(callee, std::move(invite), std::move(handle));
    // The invitation was an exchange with a 20 s limit of its own, so a call that falls back can
    // take up to about 40 s.
    if (!invited) co_return fail(invited.release_error());
    co_return CallDelivery::RoomInvite;
}

}  // namespace tolvenar::pairing
