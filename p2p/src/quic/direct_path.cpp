// A relayed connection's move to a direct path. Only a QUIC client may
// migrate, so the dialling side keeps validating the peer's direct addresses
// and moves once one of them answers; the relayed path stays selected until
// then, whatever becomes of the tries.
#include "quic/internal.h"

namespace tolvenar::p2p::detail {

namespace {

// The dial has just tried the direct addresses; the first try waits for the
// handshake to be confirmed, which migration needs.
constexpr auto FIRST_TRY = std::chrono::milliseconds(1000);
constexpr auto NEXT_TRY = std::chrono::milliseconds(3000);
constexpr std::size_t MAX_TRIES = 100;  // about five minutes
// Peers name their addresses; only the first few are worth probing.
constexpr std::size_t MAX_CANDIDATES = 8;
// A validation that never reported back is not waited for past this.
constexpr ngtcp2_duration VALIDATION_GIVEN_UP = 10 * NGTCP2_SECONDS;
constexpr std::uint16_t RELAY_LOCAL_PORT = 1;

}  // namespace

// Asked for every packet a client receives, so made once.
UdpAddress relay_local_address() {
    static const UdpAddress address(asio::ip::address_v6(asio::ip::address_v6::bytes_type{0xfd}), RELAY_LOCAL_PORT);
    return address;
}

const RelayRoute* ConnState::route_to(const UdpAddress& address) const {
    if (relay_route && address == remote) return &*relay_route;
    auto known = endpoint->relay_routes.find(address);
    return known == endpoint->relay_routes.end() ? nullptr : &known->second;
}

void ConnState::start_direct_tries(std::vector<UdpAddress> candidates) {
    // Without IP transports (hidden IP) no direct packet may ever leave.
    if (server || !endpoint->config.direct_ip || closed_with) return;
    std::erase_if(candidates, [this](const UdpAddress& address) { return relayed(address); });
    if (candidates.size() > MAX_CANDIDATES) candidates.resize(MAX_CANDIDATES);
    if (candidates.empty()) return;
    direct_candidates = std::move(candidates);
    arm_direct_try(FIRST_TRY);
}

void ConnState::arm_direct_try(std::chrono::milliseconds after) {
    direct_timer.expires_after(after);
    direct_timer.async_wait([weak = weak_from_this()](std::error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->try_direct();
    });
}

void ConnState::try_direct() {
    if (closed_with || !conn || direct_candidates.empty()) return;
    if (!relayed(from_sockaddr(ngtcp2_conn_get_path(conn)->remote))) return;  // moved already
    if (direct_tries >= MAX_TRIES) return;
    const ngtcp2_tstamp now = now_ns();
    if (validating_since && now - *validating_since > VALIDATION_GIVEN_UP) validating_since.reset();
    if (!validating_since) {
        const UdpAddress to = direct_candidates[direct_tries % direct_candidates.size()];
        ++direct_tries;
        UdpAddress local = endpoint->bound;
        ngtcp2_path_storage probe;
        ngtcp2_path_storage_init(&probe, local.data(), static_cast<ngtcp2_socklen>(local.size()),
                                 const_cast<sockaddr*>(to.data()), static_cast<ngtcp2_socklen>(to.size()), nullptr);
        // Not the immediate kind: the relayed path carries everything until
        // the new one has answered its challenge. A refusal (handshake not
        // yet confirmed, no spare connection id from the peer yet) waits for
        // the next try.
        if (ngtcp2_conn_initiate_migration(conn, &probe.path, now) == 0) {
            validating_since = now;
            flush();
        }
    }
    arm_direct_try(NEXT_TRY);
}

void ConnState::on_path_validation(bool succeeded) {
    if (server) return;
    validating_since.reset();
    if (succeeded) direct_timer.cancel();
}

}  // namespace tolvenar::p2p::detail
