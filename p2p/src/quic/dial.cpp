// Dialling: the offer split into hellos GnuTLS can carry, and a race of
// handshakes over every direct address and relay path a peer names.
#include <asio/ip/v6_only.hpp>
#include <asio/steady_timer.hpp>

#include "quic/endpoint.h"
#include "quic/internal.h"
#include "relay/relay_client.h"

namespace tolvenar::p2p {

using detail::ConnKeeper;
using detail::ConnState;
using detail::EndpointCore;
using detail::error_of;

namespace {

constexpr std::uint64_t NO_APPLICATION_PROTOCOL = 0x100 + 120;

using Dialled = Result<std::shared_ptr<ConnState>, ConnectionError>;

constexpr auto NEXT_ADDRESS_AFTER = std::chrono::milliseconds(250);

// Whether the peer itself ended the attempt (so that other addresses of the
// same peer would fare no better).
bool peer_answered(const ConnectionError& error) {
    using Kind = ConnectionError::Kind;
    return error.kind == Kind::TransportError || error.kind == Kind::Refused || error.kind == Kind::ApplicationClosed;
}

// Handshakes with one offer, to each address in turn a moment after the
// last while none has answered; the first to complete wins and the others
// are dropped.
asio::awaitable<Dialled> handshake(EndpointCore& core, const EndpointAddr& target,
                                   const std::vector<UdpAddress>& addresses, const std::vector<std::string>& offer) {
    auto race = std::make_shared<detail::Signal>(core.strand);
    std::vector<std::shared_ptr<ConnState>> attempts;
    asio::steady_timer next(core.strand);
    std::size_t started = 0;
    std::optional<ConnectionError> last;
    auto drop_all = [&](const std::shared_ptr<ConnState>& keep) {
        for (auto& attempt : attempts) {
            attempt->race.reset();
            if (attempt != keep) attempt->close_local(error_of(ConnectionError::Kind::Cancelled), false);
        }
        next.cancel();
    };
    for (;;) {
        bool alive = false;
        for (auto& attempt : attempts) {
            if (attempt->handshake_done && !attempt->closed_with) {
                drop_all(attempt);
                co_return attempt;
            }
            if (!attempt->closed_with) {
                alive = true;
                continue;
            }
            last = *attempt->closed_with;
            if (peer_answered(*last)) {
                drop_all(nullptr);
                co_return fail(*last);
            }
        }
        // The next address once the wait is over, or at once when every
        // attempt so far has ended.
        const bool due = !alive || next.expiry() <= asio::steady_timer::clock_type::now();
        if (started < addresses.size() && due) {
            auto conn = std::make_shared<ConnState>(core.shared_from_this(), false);
            conn->race = race;
            const UdpAddress to = addresses[started++];
            if (conn->init_client(target, to, offer)) {
                attempts.push_back(conn);
                conn->flush();
            } else {
                core.unregister_conn(*conn);
                last = error_of(ConnectionError::Kind::LocalTransportError, "could not set up the connection");
            }
            if (started < addresses.size()) {
                next.expires_after(NEXT_ADDRESS_AFTER);
                next.async_wait([race](std::error_code ec) {
                    if (!ec) race->notify();
                });
            }
            continue;
        }
        if (!alive) {
            drop_all(nullptr);
            co_return fail(last.value_or(error_of(ConnectionError::Kind::NoAddress)));
        }
        const bool woken = co_await race->wait();
        if (!woken) {
            for (auto& attempt : attempts) {
                attempt->race.reset();
                attempt->close_local(error_of(ConnectionError::Kind::Cancelled), true);
            }
            next.cancel();
            co_return fail(error_of(ConnectionError::Kind::Cancelled));
        }
    }
}

// The addresses of `target` this socket can send to, in the order given.
std::vector<UdpAddress> reachable(const EndpointCore& core, const EndpointAddr& target) {
    std::vector<UdpAddress> result;
    if (!core.config.direct_ip || !core.socket.is_open()) return result;
    const bool v6 = core.bound.address().is_v6();
    bool dual = false;
    if (v6) {
        asio::ip::v6_only only;
        std::error_code ec;
        core.socket.get_option(only, ec);
        dual = !ec && !only.value() && core.bound.address().is_unspecified();
    }
    for (const auto& address : target.direct_addresses) {
        UdpAddress to = address;
        if (address.address().is_v4() && v6) {
            if (!dual) continue;
            to = UdpAddress(asio::ip::make_address_v6(asio::ip::v4_mapped, address.address().to_v4()), address.port());
        } else if (address.address().is_v6() && !v6) {
            continue;
        }
        if (std::find(result.begin(), result.end(), to) == result.end()) result.push_back(to);
    }
    return result;
}

// The offer split into hellos GnuTLS can carry, duplicates left out.
std::vector<std::vector<std::string>> offer_rounds(const std::vector<std::string>& alpns) {
    std::vector<std::string> unique;
    for (const auto& alpn : alpns) {
        if (std::find(unique.begin(), unique.end(), alpn) == unique.end()) unique.push_back(alpn);
    }
    std::vector<std::vector<std::string>> rounds;
    for (std::size_t at = 0; at < unique.size(); at += detail::ALPNS_PER_HELLO) {
        const auto last = std::min(unique.size(), at + detail::ALPNS_PER_HELLO);
        rounds.emplace_back(unique.begin() + static_cast<std::ptrdiff_t>(at),
                            unique.begin() + static_cast<std::ptrdiff_t>(last));
    }
    return rounds;
}

}  // namespace

asio::awaitable<Result<Connection, ConnectionError>> Endpoint::connect(EndpointAddr target, std::string alpn,
                                                                      std::vector<std::string> more_alpns) {
    using R = Result<Connection, ConnectionError>;
    std::vector<std::string> alpns;
    alpns.push_back(std::move(alpn));
    for (auto& more : more_alpns) alpns.push_back(std::move(more));
    auto self = shared_from_this();
    return detail::on_strand<R>(m_core->strand, [self, target, alpns]() -> asio::awaitable<R> {
        for (const auto& a : alpns) {
            if (!detail::valid_alpn(a)) {
                co_return fail(error_of(ConnectionError::Kind::InvalidArgument, "protocol identifier"));
            }
        }
        EndpointCore& core = *self->m_core;
        if (core.closing) co_return fail(error_of(ConnectionError::Kind::EndpointClosed));
        const std::vector<UdpAddress> direct = reachable(core, target);
        std::vector<UdpAddress> addresses = direct;
        // Relay paths come after the direct ones, so that a direct path
        // that answers is the one kept. A relay not yet open is dialled only
        // when there is no direct path to try.
        const bool direct_ones = !addresses.empty();
        for (const auto& url : target.relay_urls) {
            auto open = core.relays.find(url);
            std::shared_ptr<relay::RelayClient> client;
            if (open != core.relays.end()) {
                client = open->second;
            } else if (!direct_ones) {
                client = co_await core.relay_for(url);
            }
            if (client && client->is_open()) addresses.push_back(core.relay_address(url, target.id));
        }
        if (addresses.empty()) co_return fail(error_of(ConnectionError::Kind::NoAddress));
        // A longer offer goes out a hello at a time; the next one only after
        // the peer found nothing in common with the last.
        std::optional<ConnectionError> last;
        for (const auto& offer : offer_rounds(alpns)) {
            auto dialled = co_await handshake(core, target, addresses, offer);
            if (dialled) {
                auto state = dialled.release_value();
                // A relay won the race; a direct path may still answer later.
                if (state->relay_route) state->start_direct_tries(direct);
                co_return Connection(std::make_shared<ConnKeeper>(self, std::move(state)));
            }
            last = dialled.error();
            const bool nothing_common =
                last->kind == ConnectionError::Kind::TransportError && last->code == NO_APPLICATION_PROTOCOL;
            if (!nothing_common) break;
        }
        co_return fail(*last);
    });
}

}  // namespace tolvenar::p2p
