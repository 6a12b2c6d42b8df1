// An endpoint's id, on its own so that code without Asio (the relay's
// frames) can name the same type as the endpoint does.
#pragma once

#include <array>
#include <cstdint>

namespace tolvenar::p2p {

// An endpoint's id is its 32-byte Ed25519 public key.
using EndpointId = std::array<std::uint8_t, 32>;

}  // namespace tolvenar::p2p
