// How to reach a peer: its endpoint id (an Ed25519 public key) and an
// ordered set of transport addresses, with its one canonical wire form.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/compact.h"
#include "quic/endpoint_id.h"
#include "result/result.h"

namespace tolvenar::invite {

// The URL of a relay server through which the peer can be reached.
struct RelayUrl {
    std::string url;
    auto operator<=>(const RelayUrl&) const = default;
};

// An IPv4 address (the first 4 bytes) or an IPv6 address, and a port.
struct IpAddr {
    enum class Family : std::uint8_t { V4 = 0, V6 = 1 };
    Family family = Family::V4;
    std::array<std::uint8_t, 16> address{};  // network order; V4 leaves 12 zero bytes
    std::uint16_t port = 0;

    static IpAddr v4(std::array<std::uint8_t, 4> octets, std::uint16_t port);
    static IpAddr v6(std::array<std::uint8_t, 16> bytes, std::uint16_t port);
    auto operator<=>(const IpAddr&) const = default;
};

// An address of a numbered kind that this program does not interpret.
struct CustomAddr {
    std::uint64_t kind = 0;
    std::vector<std::uint8_t> data;
    auto operator<=>(const CustomAddr&) const = default;
};

// Ordered as the wire form lists them: relays by URL bytes, then IPv4
// before IPv6 by address and port, then custom addresses by kind and bytes.
using TransportAddr = std::variant<RelayUrl, IpAddr, CustomAddr>;

struct EndpointAddr {
    p2p::EndpointId id{};
    std::set<TransportAddr> addrs;
    bool operator==(const EndpointAddr&) const = default;
};

// A relay URL as accepted on the wire: parsed by libcurl's URL parser.
// Fails with the parser's text.
Result<RelayUrl, std::string> parse_relay_url(std::string_view text);

void write_endpoint_addr(codec::CompactWriter& w, const EndpointAddr& addr);
codec::CompactResult<EndpointAddr> read_endpoint_addr(codec::CompactReader& r);

// So that messages can carry an EndpointAddr as a plain field.
inline void compact_write(codec::CompactWriter& w, const EndpointAddr& addr) { write_endpoint_addr(w, addr); }
codec::CompactResult<void> compact_read(codec::CompactReader& r, EndpointAddr& out);

}  // namespace tolvenar::invite
