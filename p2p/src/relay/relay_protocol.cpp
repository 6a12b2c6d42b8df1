#include "relay/relay_protocol.h"

#include <cstring>

namespace tolvenar::relay {

void append_frame(std::vector<std::uint8_t>& out, FrameType type, std::span<const std::uint8_t> payload) {
    out.push_back(static_cast<std::uint8_t>(type));
    out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

void append_packet_frame(std::vector<std::uint8_t>& out, FrameType type, const EndpointId& id,
                         std::span<const std::uint8_t> packet) {
    const std::size_t n = id.size() + packet.size();
    out.push_back(static_cast<std::uint8_t>(type));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), packet.begin(), packet.end());
}

std::vector<std::uint8_t> proof_message(std::span<const std::uint8_t, 32> challenge) {
    std::vector<std::uint8_t> out(sizeof(PROOF_CONTEXT) - 1 + challenge.size());
    std::memcpy(out.data(), PROOF_CONTEXT, sizeof(PROOF_CONTEXT) - 1);
    std::memcpy(out.data() + sizeof(PROOF_CONTEXT) - 1, challenge.data(), challenge.size());
    return out;
}

}  // namespace tolvenar::relay
