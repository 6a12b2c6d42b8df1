// The endpoint's relay paths: its home relay connection, relay clients for
// peers' relays, and the made-up addresses that stand for relayed peers.
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <sodium.h>

#include "quic/internal.h"
#include "relay/relay_url.h"

namespace tolvenar::p2p::detail {

namespace {

// Gives each pair of relay URL and peer a made-up IPv6 address, so relayed packets enter the same
// handle_datagram path as the socket's, with relay_routes leading back from address to peer and
// relay. relay_for opens or shares one client per URL, and home_relay_loop asks it again after the
// home relay drops. Both sleep on relay_signal, which wakes for a finished connect, a closed
// client or a closing endpoint alike, so a woken waiter has to look at the state again.
constexpr std::size_t MAX_RELAYS = 8;
constexpr std::size_t MAX_RELAY_ROUTES = 4096;
constexpr auto FIRST_RETRY = std::chrono::seconds(1);
constexpr auto LAST_RETRY = std::chrono::seconds(30);
constexpr std::uint16_t RELAY_PORT = 1;
// How long a closing endpoint lets its relays carry the last packets out.
constexpr auto RELAY_FINISH_LIMIT = std::chrono::seconds(1);

}  // namespace

// Callers that find the same URL already connecting wait instead of opening a second connection.
// If that attempt fails, a waiter finds neither a client nor a mark, leaves the loop and dials for
// itself. Null covers closing, no seed, an undialable URL, the limit and a failed connect.
asio::awaitable<std::shared_ptr<relay::RelayClient>> EndpointCore::relay_for(std::string url) {
    auto self = shared_from_this();
    for (;;) {
        if (closing || !seed) co_return nullptr;
        if (auto open = relays.find(url); open != relays.end() && open->second->is_open()) co_return open->second;
        if (!relays_connecting.contains(url)) break;
        const bool woken = co_await relay_signal.wait();
        if (!woken) co_return nullptr;
    }
    auto target = relay::dialable_relay(url);
    if (!target) co_return nullptr;
    // Connects under way count too: six clients and two attempts make eight, so a ninth relay gets
    // null.
    if (relays.size() + relays_connecting.size() >= MAX_RELAYS) co_return nullptr;
    relays_connecting[url] = true;
    // The client keeps these handlers and the endpoint keeps the client, so a strong pointer here
    // would be a cycle.
    std::weak_ptr<EndpointCore> weak = self;
    relay::RelayClient::PacketHandler on_packet = [weak, url](const EndpointId& from,
                                                              std::span<const std::uint8_t> packet) {
        if (auto core = weak.lock()) core->on_relay_packet(url, from, packet);
    };
    relay::RelayClient::CloseHandler on_close = [weak, url] {
        auto core = weak.lock();
        if (!core) return;
        // Posted, because erasing the entry may drop the last reference to the client whose
        // handler is running. By then the URL may hold a newer client, hence the is_open check
        // before the erase.
        asio::post(core->strand, [weak, url] {
            auto alive = weak.lock();
            if (!alive) return;
            auto it = alive->relays.find(url);
            if (it != alive->relays.end() && !it->second->is_open()) alive->relays.erase(it);
            alive->refresh_addresses();
            alive->relay_signal.notify();
        });
    };
    auto connected = co_await relay::RelayClient::connect(strand, target->host, target->port, *seed,
                                                          std::move(on_packet), std::move(on_close), target->tls);
    relays_connecting.erase(url);
    relay_signal.notify();
    if (!connected) {
        // Kept for set_home_relay_refusal; the next successful connect to this URL removes it.
        relay_failures[url] = connected.error();
        co_return nullptr;
    }
    relay_failures.erase(url);
    auto client = connected.release_value();
    // The endpoint may have begun closing during the connect, and a client stored after
    // close_relays has run would stay open.
    if (closing) {
        client->close();
        co_return nullptr;
    }
    relays[url] = client;
    co_return client;
}

asio::awaitable<void> EndpointCore::home_relay_loop() {
    auto self = shared_from_this();
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(FIRST_RETRY);
    while (!closing) {
        auto client = co_await relay_for(home_relay);
        set_home_relay_refusal(client);
        if (client) {
            delay = FIRST_RETRY;
            refresh_addresses();
            while (!closing && client->is_open()) {
                const bool woken = co_await relay_signal.wait();
                if (!woken) co_return;
            }
            client.reset();
            refresh_addresses();
            if (closing) co_return;
        }
        relay_retry.expires_after(delay);
        co_await relay_retry.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        // Failed attempts wait 1, 2, 4, 8, 16 and then 30 seconds, as 32 is over the limit. A
        // successful connect starts again at 1.
        delay = std::min<std::chrono::milliseconds>(delay * 2, LAST_RETRY);
    }
}

// Only a relay that turned us away counts as a refusal; other failures clear it. An unchanged
// result returns early, so repeated retries don't wake those waiting on addr_signal.
void EndpointCore::set_home_relay_refusal(const std::shared_ptr<relay::RelayClient>& client) {
    std::optional<std::string> refusal;
    if (const auto failed = relay_failures.find(home_relay);
        !client && failed != relay_failures.end() && failed->second.kind == relay::RelayError::Kind::TurnedAway)
        refusal = relay::to_text(failed->second);
    {
        std::lock_guard lock(addr_mutex);
        if (refusal == home_relay_refusal) return;
        home_relay_refusal = std::move(refusal);
    }
    addr_signal.notify();
}

// The address is a 16-byte hash of URL and peer id, so the same pair gets the same address each
// time, while one peer reached through two relays has two.
UdpAddress EndpointCore::relay_address(const std::string& url, const EndpointId& peer) {
    asio::ip::address_v6::bytes_type bytes{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, bytes.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(url.data()), url.size());
    crypto_generichash_update(&state, peer.data(), peer.size());
    crypto_generichash_final(&state, bytes.data(), bytes.size());
    bytes[0] = 0xfd;  // a unique-local address: never one of a real peer's we dial
    const UdpAddress address(asio::ip::make_address_v6(bytes), RELAY_PORT);
    // Connections keep their own copy of the route; under a flood of ids the
    // table is simply started again.
    if (relay_routes.size() >= MAX_RELAY_ROUTES && !relay_routes.contains(address)) relay_routes.clear();
    relay_routes[address] = RelayRoute{peer, url};
    return address;
}

void EndpointCore::on_relay_packet(const std::string& url, const EndpointId& from,
                                   std::span<const std::uint8_t> packet) {
    if (closing) return;
    const UdpAddress address = relay_address(url, from);
    std::vector<std::shared_ptr<ConnState>> conns;
    handle_datagram(packet.data(), packet.size(), address, conns);
    for (auto& conn : conns) conn->after_packets();
}

void EndpointCore::close_relays() {
    auto open = std::move(relays);
    relays.clear();
    // The connections' last close packets are queued: let them out first.
    for (auto& [url, client] : open) client->close_after_sending(RELAY_FINISH_LIMIT);
    // Ends home_relay_loop's pause at once; the signal then wakes the waiters, which see that the
    // endpoint is closing.
    relay_retry.cancel();
    relay_signal.notify();
}

}  // namespace tolvenar::p2p::detail
