#include "audio/packet_pool.h"

#include <atomic>

#include "audio/opus_codec.h"
#include "wire/media_packet.h"

namespace tolvenar::audio {

namespace {

std::shared_ptr<std::vector<std::uint8_t>> fresh_buffer() {
    auto buffer = std::make_shared<std::vector<std::uint8_t>>();
    buffer->reserve(wire::AUDIO_HEADER_BYTES + MAX_OPUS_BYTES);
    return buffer;
}

}  // namespace

std::shared_ptr<std::vector<std::uint8_t>> PacketPool::take() {
    for (std::size_t i = 0; i < m_buffers.size(); ++i) {
        auto& buffer = m_buffers[(m_next + i) % m_buffers.size()];
        if (buffer.use_count() != 1) continue;
        // The last holder let go on another thread: its reads of the bytes
        // happen before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
        m_next = (m_next + i + 1) % m_buffers.size();
        return buffer;
    }
    auto buffer = fresh_buffer();
    if (m_buffers.size() < MAX_BUFFERS) {
        if (m_buffers.capacity() == 0) m_buffers.reserve(MAX_BUFFERS);
        m_buffers.push_back(buffer);
    }
    return buffer;
}

}  // namespace tolvenar::audio
