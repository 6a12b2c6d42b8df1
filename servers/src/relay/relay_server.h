// The relay half of the server: endpoints prove their Ed25519 id, then
// exchange QUIC packets addressed by id. Packets are forwarded unread.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

#include "relay/relay_link.h"
#include "task/clock.h"

namespace tolvenar::relay {

struct RelayLimits {
    std::size_t max_connections = 4096;
    std::size_t connections_per_address = 16;
    std::size_t queue_packets = 256;               // per destination
    std::size_t queue_bytes = 1 << 20;             // per destination
    double send_bytes_per_second = 8.0 * (1 << 20);  // per sender
    double send_burst_bytes = 8.0 * (1 << 20);
    std::chrono::milliseconds prove_timeout{10'000};  // from accepting, TLS handshake included
    std::chrono::milliseconds idle_timeout{60'000};
};

struct RelayStats {
    std::size_t connections = 0;
    std::size_t registered = 0;
    std::uint64_t forwarded = 0;
    std::uint64_t dropped = 0;
};

struct RelayOptions {
    // Without credentials the relay speaks plain TCP (loopback tests).
    p2p::relay::ServerCredentials tls;
    // Deadlines and send budgets run on it; the system's clock when null.
    std::shared_ptr<task::SteadyClock> clock;
};

class RelayServer {
public:
    // Binds at once; runs on `io` once it is run.
    RelayServer(asio::io_context& io, const asio::ip::tcp::endpoint& listen, RelayLimits limits = {},
                RelayOptions options = {});
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    asio::ip::tcp::endpoint local_endpoint() const;
    // Stops accepting and closes every connection. Call on the io thread or after io stopped.
    void stop();
    // A snapshot; call on the io thread (or after it stopped).
    RelayStats stats() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace tolvenar::relay
