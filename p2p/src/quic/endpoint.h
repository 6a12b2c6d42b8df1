// The peer-to-peer QUIC endpoint: one UDP socket named by an Ed25519 key,
// many connections over it, each mutually authenticated with raw public
// keys. Everything runs on the endpoint's own strand; every call here may be
// made from any task or thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/byte_stream.h"
#include "quic/types.h"
#include "result/result.h"
#include "secret/secure_bytes.h"

namespace tolvenar::p2p {

namespace detail {
struct EndpointCore;
struct PendingIncoming;
struct ConnState;
struct StreamState;
struct ConnKeeper;
struct BuilderAccess;
}  // namespace detail

// The sending half of a QUIC stream.
class QuicSendStream final : public io::SendStream {
public:
    QuicSendStream(QuicSendStream&&) noexcept;
    QuicSendStream& operator=(QuicSendStream&&) noexcept;
    // A stream dropped without finish or reset is finished.
    ~QuicSendStream() override;

    // Waits for flow-control credit and room in the send window as needed.
    asio::awaitable<Result<void, io::StreamError>> write_all(std::span<const std::uint8_t> bytes) override;
    asio::awaitable<Result<void, io::StreamError>> finish() override;
    // Abandons the stream; the peer's reads fail with ResetByPeer(code).
    void reset(std::uint64_t code);
    // Completes when the peer has received everything up to the end (no
    // value) or has asked us to stop (its code).
    asio::awaitable<Result<std::optional<std::uint64_t>, io::StreamError>> stopped();
    std::int64_t id() const;

private:
    friend class Connection;
    QuicSendStream(std::shared_ptr<detail::ConnKeeper> keeper, std::shared_ptr<detail::StreamState> stream);
    std::shared_ptr<detail::ConnKeeper> m_keeper;
    std::shared_ptr<detail::StreamState> m_stream;
};

// The receiving half of a QUIC stream.
class QuicRecvStream final : public io::RecvStream {
public:
    QuicRecvStream(QuicRecvStream&&) noexcept;
    QuicRecvStream& operator=(QuicRecvStream&&) noexcept;
    // A stream dropped before its end asks the peer to stop with code 0.
    ~QuicRecvStream() override;

    asio::awaitable<Result<void, io::StreamError>> read_exact(std::span<std::uint8_t> into) override;
    // Reads what has arrived, at least one byte; 0 at the end of the stream.
    asio::awaitable<Result<std::size_t, io::StreamError>> read_some(std::span<std::uint8_t> into);
    // Asks the peer to stop sending; its writes fail with StoppedByPeer(code).
    void stop(std::uint64_t code);
    std::int64_t id() const;

private:
    friend class Connection;
    QuicRecvStream(std::shared_ptr<detail::ConnKeeper> keeper, std::shared_ptr<detail::StreamState> stream);
    std::shared_ptr<detail::ConnKeeper> m_keeper;
    std::shared_ptr<detail::StreamState> m_stream;
};

struct BiStream {
    QuicSendStream send;
    QuicRecvStream recv;
};

// An established connection. Copies share it; when the last copy and the
// last of its streams are gone, the connection is closed with code 0.
class Connection {
public:
    EndpointId remote_id() const;
    // The protocol identifier both sides agreed on.
    const std::string& alpn() const;

    // Each waits while the peer's stream limit is reached.
    asio::awaitable<Result<BiStream, ConnectionError>> open_bi();
    asio::awaitable<Result<QuicSendStream, ConnectionError>> open_uni();
    asio::awaitable<Result<BiStream, ConnectionError>> accept_bi();
    asio::awaitable<Result<QuicRecvStream, ConnectionError>> accept_uni();

    // Queues one datagram without waiting. When the send buffer is full the
    // oldest queued datagram is dropped.
    Result<void, DatagramError> send_datagram(std::span<const std::uint8_t> bytes);
    // Queues the same datagram on each connection as send_datagram does, but
    // the connections of one endpoint take a single turn of its strand and
    // their packets leave together, in as few system calls as the kernel
    // allows. A connection send_datagram would refuse is skipped.
    // Called from the endpoint's own strand (a tap), the copies instead
    // leave with everything else that turn sends.
    static void send_datagram_to_each(std::span<const Connection> connections,
                                      std::shared_ptr<const std::vector<std::uint8_t>> bytes);
    // Sees each datagram that arrives, on the endpoint's strand, before it
    // is queued for read_datagram; a datagram it returns true for is taken
    // and not queued. It must not block: it runs inside the endpoint's read.
    using DatagramTap = std::function<bool(std::span<const std::uint8_t>)>;
    void set_datagram_tap(DatagramTap tap) const;
    asio::awaitable<Result<std::vector<std::uint8_t>, ConnectionError>> read_datagram();
    // The largest datagram the peer and the path take now; 0 when none.
    std::size_t max_datagram_size() const;

    // TLS keying-material export (RFC 5705) with an empty context.
    Result<void, Error> export_keying_material(std::string_view label, std::span<std::uint8_t> out) const;

    ConnectionStats stats() const;
    // When the last packet from the peer arrived (the connection's start
    // until the first): what the peer said, never what this side sent.
    std::chrono::steady_clock::time_point last_heard() const;

    // Closes with an application code and reason; idempotent.
    void close(std::uint64_t code, std::string_view reason);
    // Completes when the connection has ended, with why.
    asio::awaitable<ConnectionError> closed();
    // Set once the connection has ended.
    std::optional<ConnectionError> close_reason() const;

private:
    friend struct detail::EndpointCore;
    friend class Endpoint;
    friend class Incoming;
    explicit Connection(std::shared_ptr<detail::ConnKeeper> keeper);
    std::shared_ptr<detail::ConnKeeper> m_keeper;
};

class Endpoint;

// A connection attempt that has reached the endpoint but whose handshake
// has not started. Dropping it without accept() refuses it.
class Incoming {
public:
    Incoming(Incoming&&) noexcept;
    Incoming& operator=(Incoming&&) noexcept;
    ~Incoming();

    UdpAddress remote_address() const;
    // Runs the handshake to its end; an Incoming is accepted or refused once.
    asio::awaitable<Result<Connection, ConnectionError>> accept();
    // Answers the attempt with a close carrying CONNECTION_REFUSED.
    void refuse();

private:
    friend class Endpoint;
    Incoming(std::shared_ptr<Endpoint> endpoint, std::shared_ptr<detail::PendingIncoming> pending);
    std::shared_ptr<Endpoint> m_endpoint;
    std::shared_ptr<detail::PendingIncoming> m_pending;
};

// A bound endpoint. Shared by reference count; connections and streams keep
// it alive. When the last holder is gone its connections are closed.
class Endpoint : public std::enable_shared_from_this<Endpoint> {
public:
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    EndpointId id() const;
    // The socket's own address (port 0 resolved).
    UdpAddress bound_address() const;
    // This endpoint's id with its current transport addresses.
    EndpointAddr addr() const;
    // Completes once addr() differs from `seen`; false if the endpoint closed.
    asio::awaitable<bool> wait_addr_change(EndpointAddr seen);
    // Why the home relay turned this endpoint away at its last try (it
    // keeps trying); none while it is open or has not refused.
    std::optional<std::string> home_relay_refusal() const;
    // Completes once home_relay_refusal() is set; false if the endpoint closed.
    asio::awaitable<bool> wait_home_relay_refusal();

    // Dials `target` offering `alpn` first, then `more_alpns`; the server's
    // key must equal target.id.
    asio::awaitable<Result<Connection, ConnectionError>> connect(
        EndpointAddr target, std::string alpn, std::vector<std::string> more_alpns = {});
    // The next connection attempt, before its handshake. From the first call
    // on, the endpoint starts no handshake of its own: each attempt waits
    // for accept() or refuse() (or for Endpoint::accept). Until then every
    // attempt's handshake runs as soon as it arrives.
    asio::awaitable<Result<Incoming, ConnectionError>> accept_incoming();
    // The next incoming connection whose handshake has completed; attempts
    // whose handshakes fail are skipped.
    asio::awaitable<Result<Connection, ConnectionError>> accept();

    // Closes every connection with code 0 and the socket; idempotent.
    void close();
    asio::awaitable<void> wait_closed();

    const RelayMode& relay_mode() const;
    bool direct_ip_enabled() const;
    const TransportSettings& transport() const;

private:
    friend class EndpointBuilder;
    friend class Incoming;
    explicit Endpoint(std::shared_ptr<detail::EndpointCore> core);
    std::shared_ptr<detail::EndpointCore> m_core;
};

using NetEndpointPtr = std::shared_ptr<Endpoint>;

// Collects an endpoint's configuration; bind() makes the endpoint.
class EndpointBuilder {
public:
    EndpointBuilder();
    EndpointBuilder(EndpointBuilder&&) noexcept;
    EndpointBuilder& operator=(EndpointBuilder&&) noexcept;
    ~EndpointBuilder();

    // Identifiers accepted from connecting peers, most preferred first.
    EndpointBuilder& set_alpns(std::vector<std::string> alpns);
    EndpointBuilder& set_alpn_precedence(AlpnPrecedence precedence);
    EndpointBuilder& set_cipher_suites(std::vector<CipherSuite> suites);
    EndpointBuilder& set_key_exchange_groups(std::vector<KeyExchangeGroup> groups);
    // The 32-byte Ed25519 seed; a key set before is zeroed. Without one the
    // endpoint makes a random key when it binds.
    EndpointBuilder& set_secret_key(SecretArray<32> seed);
    EndpointBuilder& set_relay_mode(RelayMode mode);
    // Sends and receives only through relays.
    EndpointBuilder& clear_ip_transports();
    EndpointBuilder& set_transport(TransportSettings settings);
    // Attempts wait for accept_incoming from the start (as after its first call).
    EndpointBuilder& gate_incoming();
    // Defaults to every IPv4 interface, port 0.
    EndpointBuilder& set_bind_address(UdpAddress address);

    const std::vector<std::string>& alpns() const;
    const RelayMode& relay_mode() const;
    bool direct_ip_enabled() const;
    const TransportSettings& transport() const;

    asio::awaitable<Result<NetEndpointPtr, BindError>> bind(asio::any_io_executor executor);

private:
    friend struct detail::BuilderAccess;
    struct Config;
    std::unique_ptr<Config> m_config;
};

// Derives the public key (the endpoint id) of an Ed25519 seed.
EndpointId public_key_of(const SecretArray<32>& seed);

}  // namespace tolvenar::p2p
