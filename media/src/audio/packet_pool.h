// Packet buffers the audio threads reuse from frame to frame: a packet handed
// to the call comes back to the pool once nobody else holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tolvenar::audio {

class PacketPool {
public:
    // Beyond this many buffers out at once (the call is not taking packets),
    // further packets get buffers of their own that the pool does not keep.
    static constexpr std::size_t MAX_BUFFERS = 32;

    // A buffer nobody else holds, with room for the largest audio packet.
    // Allocates only while the pool grows or when every kept buffer is out.
    std::shared_ptr<std::vector<std::uint8_t>> take();
    std::size_t kept() const { return m_buffers.size(); }

private:
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> m_buffers;
    std::size_t m_next = 0;
};

}  // namespace tolvenar::audio
