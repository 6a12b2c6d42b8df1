// Plain values of the peer-to-peer endpoint: ids, addresses, settings and
// the error kinds its connections, streams and datagrams report.
#pragma once

#include <asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quic/endpoint_id.h"

namespace tolvenar::p2p {

using UdpAddress = asio::ip::udp::endpoint;

// How to reach an endpoint: its id and its transport addresses, preferred
// first. Direct addresses are tried before relay paths.
struct EndpointAddr {
    EndpointId id{};
    std::vector<UdpAddress> direct_addresses;
    std::vector<std::string> relay_urls;

    bool operator==(const EndpointAddr&) const = default;
};

// TLS 1.3 cipher suites the endpoint may use, in the order they are listed.
enum class CipherSuite : std::uint8_t {
    Aes256GcmSha384,
    Aes128GcmSha256,
    Chacha20Poly1305Sha256,
};

enum class KeyExchangeGroup : std::uint8_t {
    X25519,
    Secp256r1,
    Secp384r1,
};

// Which side's protocol-identifier order decides when both offer several.
enum class AlpnPrecedence : std::uint8_t {
    Server,  // the first identifier of our own list that the peer also offers
    Client,  // the first identifier of the connecting peer's list that we accept
};

enum class RelayModeKind : std::uint8_t {
    Default,   // the built-in public relays
    Custom,    // exactly one given relay
    Disabled,  // no relays
};

struct RelayMode {
    RelayModeKind kind = RelayModeKind::Default;
    std::string url;  // for Custom: the relay's address as given

    bool operator==(const RelayMode&) const = default;
};

// QUIC transport settings; the defaults are the ones the program runs with.
struct TransportSettings {
    std::chrono::milliseconds max_idle_timeout{15000};
    std::chrono::milliseconds keep_alive_interval{4000};  // zero: no keep-alive
    std::uint64_t max_concurrent_bidi_streams = 1;        // opened by the peer at once
    std::uint64_t max_concurrent_uni_streams = 1;
    std::size_t datagram_receive_buffer = 524288;   // bytes of unread datagrams kept
    std::size_t send_window = 1048576;               // bytes written but not yet acknowledged
    std::size_t datagram_send_buffer = 262144;       // bytes of datagrams waiting to go out
    std::uint64_t stream_receive_window = 1250000;   // initial credit per stream
    std::uint64_t receive_window = 16 * 1024 * 1024;  // initial credit per connection
    // The largest UDP payload sent. 1452 fits a 1500-byte path over IPv6
    // (and IPv4), which lets 1400-byte datagrams through from the first packet.
    std::size_t max_udp_payload = 1452;
    std::uint64_t max_datagram_frame_size = 65535;

    bool operator==(const TransportSettings&) const = default;
};

// Why a connection ended, or why it could not be made.
struct ConnectionError {
    enum class Kind : std::uint8_t {
        LocallyClosed,      // we closed it (code, reason)
        ApplicationClosed,  // the peer closed it (code, reason)
        TransportError,     // the peer ended it with a transport error (code, reason)
        LocalTransportError,  // we ended it on a protocol or TLS failure (code)
        TimedOut,           // nothing heard within the idle time-out
        Reset,              // the peer no longer knows the connection
        EndpointClosed,     // our endpoint was closed
        NoAddress,          // nothing to dial
        InvalidArgument,    // a protocol identifier that cannot be sent
        Refused,            // the peer turned the attempt away before any handshake
        Cancelled,          // the waiting task was cancelled
    };
    Kind kind = Kind::EndpointClosed;
    std::uint64_t code = 0;
    std::string reason;

    bool operator==(const ConnectionError&) const = default;
};

// A readable account of a connection error, for logs and error details.
std::string to_text(const ConnectionError& error);

enum class DatagramError : std::uint8_t {
    UnsupportedByPeer,  // the peer takes no datagrams
    TooLarge,           // larger than the path allows
    ConnectionLost,     // the connection has ended
};

std::string to_text(DatagramError error);

// Why binding an endpoint failed.
struct BindError {
    std::string text;
    bool operator==(const BindError&) const = default;
};

// One network path of a connection with its counters.
struct PathStats {
    UdpAddress local;
    UdpAddress remote;
    bool relayed = false;
    std::chrono::nanoseconds rtt{0};  // smoothed round-trip time
    std::uint64_t packets_sent = 0;
    std::uint64_t packets_lost = 0;
    std::uint64_t mtu_probes_sent = 0;
    std::uint64_t mtu_probes_lost = 0;
};

struct ConnectionStats {
    std::vector<PathStats> paths;
    std::optional<std::size_t> selected;  // index into paths
};

}  // namespace tolvenar::p2p
