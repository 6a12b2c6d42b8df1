// The program's QUIC endpoint: its protocol identifiers, relay choice and
// transport settings, bound in one call. Also the one place where the
// invites' EndpointAddr and the endpoint library's address meet.
#pragma once

#include <asio/awaitable.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "codes/short_code.h"
#include "errors/core_error.h"
#include "invite/endpoint_addr.h"
#include "quic/endpoint.h"
#include "result/result.h"
#include "secret/secure_bytes.h"

namespace tolvenar::net {

// A connection whose peer has been silent this long is lost; the
// keep-alive keeps a quiet but live one heard well within it.
inline constexpr std::chrono::milliseconds IDLE_TIMEOUT{15'000};
inline constexpr std::chrono::milliseconds KEEP_ALIVE_INTERVAL{4'000};

// The keep-alive of an endpoint with that idle time-out: a shorter time-out
// gets a third of itself, so that a live peer is still heard thrice in it.
constexpr std::chrono::milliseconds keep_alive_for(std::chrono::milliseconds idle_timeout) {
    return std::min(KEEP_ALIVE_INTERVAL, idle_timeout / 3);
}
static_assert(keep_alive_for(IDLE_TIMEOUT) == KEEP_ALIVE_INTERVAL);

// Offered and accepted, most preferred first: a connecting peer gets the
// first of these that it also offers.
inline constexpr std::array<std::string_view, 17> ROOM_ALPNS{
    "tolvenar/3.14", "tolvenar/3.13", "tolvenar/3.12", "tolvenar/3.11", "tolvenar/3.10", "tolvenar/3.9",
    "tolvenar/3.8",  "tolvenar/3.7",  "tolvenar/3.6",  "tolvenar/3.5",  "tolvenar/3.4",  "tolvenar/3.3",
    "tolvenar/3.2",  "tolvenar/3.1",  "tolvenar/3",    "tolvenar/update/1", "tolvenar/archivo/1",
};

// The link endpoint's only identifier: friends and phones.
inline constexpr std::string_view LINK_ALPN = "tolvenar/vinculo/1";

struct PublicRelays {
    bool operator==(const PublicRelays&) const = default;
};
struct CustomRelay {
    std::string url;
    bool operator==(const CustomRelay&) const = default;
};
struct NoRelay {
    bool operator==(const NoRelay&) const = default;
};
using RelayChoice = std::variant<PublicRelays, CustomRelay, NoRelay>;

struct RelaySettings {
    RelayChoice relay = PublicRelays{};
    bool hide_ip = false;                            // never reveal this device's IP address to peers
    std::optional<codes::CodeLength> code_length;    // carried for the join flow only
    // The transport's idle time-out and the guest's watch on its host's
    // silence. Tests lower it, for every member of a room alike, so that a
    // killed peer is noticed sooner.
    std::chrono::milliseconds idle_timeout = IDLE_TIMEOUT;
};

// The relay choice of the `relay_url` setting: public relays when it is
// blank, its trimmed text otherwise.
RelayChoice relay_choice_from_setting(std::string_view relay_url);

// A bound endpoint, shared by every task that uses it.
using NetEndpoint = p2p::NetEndpointPtr;

// Puts the transport settings and the relay behaviour into `builder`.
// Fails with a NetworkStart error (the builder is then dropped).
Result<p2p::EndpointBuilder, CoreError> relay_options(p2p::EndpointBuilder builder, const RelaySettings& settings);

// The TLS 1.3 cipher suites and key-exchange groups of every endpoint of
// the program, room or link.
void set_tls_lists(p2p::EndpointBuilder& builder);

// Builds and binds an endpoint with ROOM_ALPNS; without a key the endpoint
// makes a random one.
asio::awaitable<Result<NetEndpoint, CoreError>> make_endpoint(std::optional<SecretArray<32>> secret_key,
                                                              RelaySettings settings);

// The two address forms. Custom addresses have no meaning to the endpoint
// and are left out when dialling.
invite::EndpointAddr from_p2p_addr(const p2p::EndpointAddr& addr);
// The room endpoint's own address as it is put in invites and file offers.
invite::EndpointAddr hosted_room_address(const NetEndpoint& endpoint);
p2p::EndpointAddr to_p2p_addr(const invite::EndpointAddr& addr);

}  // namespace tolvenar::net
