// Which relay addresses the endpoint will contact. Relay URLs come from
// peers (invites, addresses) as well as from the user, so each is checked
// where it is dialled: https anywhere, plain http only to a loopback host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "relay/relay_error.h"
#include "result/result.h"

namespace tolvenar::p2p::relay {

inline constexpr std::size_t MAX_RELAY_URL = 256;

struct RelayTarget {
    std::string host;
    std::uint16_t port = 0;
    bool tls = true;
    bool operator==(const RelayTarget&) const = default;
};

Result<RelayTarget, RelayError> dialable_relay(std::string_view url);

}  // namespace tolvenar::p2p::relay
