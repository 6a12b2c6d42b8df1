// An endpoint's connection to its home relay: proves the endpoint's id,
// then sends and receives QUIC packets addressed by endpoint id.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "relay/relay_error.h"
#include "relay/relay_protocol.h"
#include "result/result.h"
#include "secret/secure_bytes.h"

namespace tolvenar::p2p::relay {

class RelayClient {
public:
    using PacketHandler = std::function<void(const EndpointId& from, std::span<const std::uint8_t> packet)>;
    using CloseHandler = std::function<void()>;

    // Connects to host:port (over TLS when `tls`), proves the id of `seed`
    // and waits for the relay's welcome. Handlers run on `executor`.
    static asio::awaitable<Result<std::shared_ptr<RelayClient>, RelayError>> connect(
        asio::any_io_executor executor, std::string host, std::uint16_t port, const SecretArray<32>& seed,
        PacketHandler on_packet, CloseHandler on_close = {}, bool tls = false);

    ~RelayClient();
    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    // Queues one packet; call on the client's executor. Like UDP, a packet
    // that finds the queue full or the connection gone is dropped (false).
    bool send(const EndpointId& to, std::span<const std::uint8_t> packet);
    // The address and port the relay sees for this endpoint.
    const asio::ip::address& observed_address() const;
    std::uint16_t observed_port() const;
    bool is_open() const;
    void close();
    // Closes once the packets already queued have been written (a closing
    // endpoint's last CONNECTION_CLOSE frames), at most `limit` later. Later
    // sends are refused; the client may be dropped meanwhile.
    void close_after_sending(std::chrono::milliseconds limit);

    struct State;

private:
    explicit RelayClient(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}  // namespace tolvenar::p2p::relay
