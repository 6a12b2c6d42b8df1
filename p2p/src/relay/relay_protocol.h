// Frames of the relay protocol, shared by the relay server and the
// endpoint's relay client (docs/relay-protocol.md).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvenar::relay {

inline constexpr std::uint8_t PROTOCOL_VERSION = 1;
inline constexpr std::size_t MAX_FRAME_PAYLOAD = 2048;
inline constexpr std::size_t MAX_PACKET_BYTES = 1500;
inline constexpr std::size_t FRAME_HEADER_BYTES = 3;
inline constexpr char PROOF_CONTEXT[] = "tolvenar-relay-v1";

enum class FrameType : std::uint8_t {
    Challenge = 1,
    Prove = 2,
    Welcome = 3,
    Send = 4,
    Receive = 5,
    Ping = 6,
    Pong = 7,
};

using EndpointId = std::array<std::uint8_t, 32>;

// Appends one frame to `out`.
void append_frame(std::vector<std::uint8_t>& out, FrameType type, std::span<const std::uint8_t> payload);
// As append_frame, with a 32-byte id before the payload (Send and Receive).
void append_packet_frame(std::vector<std::uint8_t>& out, FrameType type, const EndpointId& id,
                         std::span<const std::uint8_t> packet);

// The bytes an endpoint signs to prove its id to the relay.
std::vector<std::uint8_t> proof_message(std::span<const std::uint8_t, 32> challenge);

}  // namespace tolvenar::relay
