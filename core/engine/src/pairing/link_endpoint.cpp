#include "pairing/link_endpoint.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "records/address_record.h"
#include "task/timer.h"

namespace tolvenar::pairing {
namespace {

std::optional<records::DirectoryClient> directory_for(const records::PublishingEndpoint& endpoint) {
    auto client = records::directory_client(endpoint, records::directory_base_url());
    if (!client) return std::nullopt;
    return client.release_value();
}

asio::awaitable<void> wait_until_online(task::WatchReceiver<bool> online) {
    while (!online.get()) {
        // Named first: g++ 12 miscompiles a co_await inside a condition.
        const bool changed = co_await online.changed();
        if (!changed) co_return;
    }
}

asio::awaitable<void> until_online_or_turned_away(task::WatchReceiver<bool> online, net::NetEndpoint endpoint) {
    using namespace asio::experimental::awaitable_operators;
    auto first = co_await (wait_until_online(std::move(online)) || endpoint->wait_home_relay_refusal());
    (void)first;
}

bool uses_public_relays_with_code(const net::RelaySettings& settings) {
    return std::holds_alternative<net::PublicRelays>(settings.relay) && settings.code_length.has_value();
}

}  // namespace

LinkHandle::LinkHandle(asio::any_io_executor runtime_, net::NetEndpoint endpoint_, std::shared_ptr<LinkState> state_,
                       task::Receiver<LinkEvent> events_, bool hide_ip_)
    : runtime(std::move(runtime_)),
      endpoint(std::move(endpoint_)),
      state(std::move(state_)),
      publication(std::make_shared<net::EndpointPublication>(endpoint)),
      code_publication(std::make_shared<net::EndpointPublication>(endpoint, net::AddressWaits::Never)),
      directory(directory_for(*publication)),
      hide_ip(hide_ip_),
      events(std::move(events_)),
      accept_tasks(runtime),
      address_tasks(runtime),
      detached_tasks(runtime) {}

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<LinkOutcome> link_listener(LinkListenerInputs in) {
    if (!uses_public_relays_with_code(in.net)) co_return fail(CoreError(CoreError::Kind::PublicRelaysOnly));

    p2p::EndpointBuilder builder;
    builder.set_secret_key(SecretArray<32>(in.identity.seed()));
    builder.set_alpns({std::string(net::LINK_ALPN)});
    net::set_tls_lists(builder);
    // Attempts that arrive before the accept loop runs wait for it, so that
    // its slots count them too.
    builder.gate_incoming();
    auto configured = net::relay_options(std::move(builder), in.net);
    if (!configured) co_return fail(configured.release_error());
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto bound = co_await configured->bind(executor);
    if (!bound) co_return fail(CoreError::network_start(bound.error().text));
    net::NetEndpoint endpoint = bound.release_value();

    const task::SteadyTime now = co_await task::steady_now();
    auto state = std::make_shared<LinkState>(
        LinkStateStart{std::move(in.own_name), std::move(in.linked), std::move(in.friends), in.share_room_with_friends,
                       in.friend_requests_open},
        now);
    auto [event_sender, event_receiver] = task::make_unbounded_channel<LinkEvent>();
    auto handle = std::make_shared<LinkHandle>(executor, endpoint, state, std::move(event_receiver), in.net.hide_ip);

    auto [online_sender, online] = task::make_watch<bool>(false);
    if (handle->directory) {
        records::AddressPublicationInputs publication{
            std::make_shared<const crypto::Ed25519KeyPair>(in.identity.key_pair().clone()), handle->publication,
            *handle->directory, !in.net.hide_ip, std::make_shared<task::WatchSender<bool>>(std::move(online_sender))};
        handle->address_tasks.spawn(records::address_publication_task(std::move(publication)));
    }
    // Whether or not the first publication makes it in time, the listener
    // goes on; but a relay that turns the endpoint away (it is at its limit)
    // would leave friends no way in, and is said at once.
    auto came_online = co_await task::with_timeout(
        ONLINE_WAIT, until_online_or_turned_away(std::move(online), endpoint));
    (void)came_online;
    if (auto refusal = endpoint->home_relay_refusal()) co_return fail(CoreError::network_start(*refusal));

    LinkEventSender events{std::move(event_sender),
                           std::make_shared<const std::function<void()>>(std::move(in.wake))};
    handle->accept_tasks.spawn(link_accept_loop(endpoint, state, std::move(events), handle->slots, handle->ledger));
    co_return handle;
}
#pragma GCC diagnostic pop

asio::awaitable<void> link_listener_task(LinkListenerInputs inputs, task::OneShotSender<LinkOutcome> outcome,
                                         std::function<void()> repaint) {
    LinkOutcome result = co_await link_listener(std::move(inputs));
    (void)outcome.send(std::move(result));
    if (repaint) repaint();
}

asio::awaitable<void> link_accept_loop(net::NetEndpoint endpoint, std::shared_ptr<LinkState> state,
                                       LinkEventSender events, task::Semaphore slots,
                                       std::shared_ptr<LinkSlotLedger> ledger) {
    // Connection tasks leave the set as they end; dropping it cancels the rest.
    task::TaskSet connections(co_await asio::this_coro::executor);
    for (;;) {
        auto attempt = co_await endpoint->accept_incoming();
        if (!attempt) break;
        std::optional<task::Permit> permit = slots.try_acquire();
        // Never queued: a flood of attempts costs one refusal each.
        if (!permit) {
            attempt->refuse();
            continue;
        }
        std::optional<LinkSlotHold> hold = ledger->admit(attempt->remote_address().address());
        if (!hold) {
            attempt->refuse();
            continue;
        }
        connections.spawn(
            link_connection(attempt.release_value(), std::move(*permit), std::move(*hold), state, events));
    }
}

asio::awaitable<void> link_connection(p2p::Incoming attempt, task::Permit permit, LinkSlotHold hold,
                                      std::shared_ptr<LinkState> state, LinkEventSender events) {
    // Counted from the arrival, not from the end of the handshake, so that
    // a slow handshake leaves a stranger no longer to hold its slot.
    const task::SteadyTime proof_by = co_await task::steady_now() + LINK_PROOF_LIMIT;
    auto handshake = co_await task::with_deadline(proof_by, attempt.accept());
    if (!handshake || !*handshake) co_return;
    p2p::Connection connection = handshake->release_value();
    // Abandoned where it stands at the deadline; its outcome tells nobody anything.
    auto session = co_await task::with_timeout(
        LINK_SESSION_LIMIT, link_session(connection, state, events, SessionBounds{&hold, proof_by}));
    (void)session;
    // A connection the slots had no room for gives its slot back before the
    // pause, so that a crowd of strangers turned away holds none meanwhile.
    if (hold.turned_away()) permit.release();
    co_await task::sleep_for(LINK_CLOSE_PAUSE);
    connection.close(LINK_CLOSE_CODE, "");
    permit.release();
}

void set_friend_reachability(LinkHandle& handle, const PeerId& id, std::uint8_t outcome, task::SteadyTime now) {
    std::lock_guard lock(handle.reachability_mutex);
    handle.reachability[id] = Reachability{outcome, now};
}

}  // namespace tolvenar::pairing
