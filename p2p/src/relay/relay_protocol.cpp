/*
 * Writes relay frames as a type byte, a two-byte big-endian length and the payload, and turns
 * received bytes back into messages. Stream bytes enter through space() and commit(), leave next()
 * as a FrameView, and that view goes to the decoder for its direction. Decoders check the payload
 * size before they read fields. Fixed fields are copied out, but packets and addresses stay views
 * into the frame, so a message holding one lasts no longer than those bytes.
 */
#include "relay/relay_protocol.h"

#include <algorithm>
#include <cstring>

namespace tolvenar::p2p::relay {

namespace {

// Many frames per read, and room for a whole frame after any remainder.
constexpr std::size_t READ_BUFFER_BYTES = 16 * 1024;
constexpr std::size_t MAX_FRAME_BYTES = FRAME_HEADER_BYTES + MAX_FRAME_PAYLOAD;
static_assert(READ_BUFFER_BYTES >= 2 * MAX_FRAME_BYTES);

constexpr std::size_t ID_BYTES = std::tuple_size_v<EndpointId>;

// Copies the first N bytes with no length check of its own, so callers must have checked the
// payload's size first.
template <std::size_t N>
std::array<std::uint8_t, N> take(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, N> out;
    std::copy_n(bytes.begin(), N, out.begin());
    return out;
}

// The first test keeps the subtraction from wrapping on a short payload. With 32-byte ids,
// payloads of 33 to 1532 bytes pass.
bool is_packet(std::span<const std::uint8_t> payload) {
    return payload.size() > ID_BYTES && payload.size() - ID_BYTES <= MAX_PACKET_BYTES;
}

}  // namespace

// No limit is checked here, so callers keep the payload within MAX_FRAME_PAYLOAD. A length of 300
// is written as 1, 44.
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

std::vector<std::uint8_t> proof_message(std::span<const std::uint8_t, CHALLENGE_BYTES> challenge) {
    // sizeof counts the closing zero, which is not signed: 17 characters and 32 challenge bytes
    // give 49.
    std::vector<std::uint8_t> out(sizeof(PROOF_CONTEXT) - 1 + challenge.size());
    std::memcpy(out.data(), PROOF_CONTEXT, sizeof(PROOF_CONTEXT) - 1);
    std::memcpy(out.data() + sizeof(PROOF_CONTEXT) - 1, challenge.data(), challenge.size());
    return out;
}

std::span<std::uint8_t> FrameReader::space() {
    if (m_buffer.empty()) m_buffer.resize(READ_BUFFER_BYTES);
    if (m_head == m_end) {
        m_head = 0;
        m_end = 0;
    } else if (m_buffer.size() - m_end < MAX_FRAME_BYTES) {
        // What is left is less than one whole frame, so it moves cheaply.
        std::memmove(m_buffer.data(), m_buffer.data() + m_head, m_end - m_head);
        // m_end needs the old m_head, so it changes first. With m_head 15000 and m_end 16000 only
        // 384 bytes are free, so 1000 bytes move and m_end becomes 1000.
        m_end -= m_head;
        m_head = 0;
    }
    return std::span<std::uint8_t>(m_buffer).subspan(m_end);
}

// Clamped so that m_end cannot pass the buffer, whatever count the caller gives.
void FrameReader::commit(std::size_t bytes) { m_end += std::min(bytes, m_buffer.size() - m_end); }

std::optional<FrameView> FrameReader::next() {
    if (m_broken || m_end - m_head < FRAME_HEADER_BYTES) return std::nullopt;
    const std::uint8_t* header = m_buffer.data() + m_head;
    const std::size_t n = std::size_t(header[1]) << 8 | header[2];
    // Judged from the header alone, before waiting for the payload. m_head stays put, since
    // without a usable length there is no way to find the next frame.
    if (n > MAX_FRAME_PAYLOAD) {
        m_broken = true;
        return std::nullopt;
    }
    if (m_end - m_head < FRAME_HEADER_BYTES + n) return std::nullopt;
    FrameView frame{static_cast<FrameType>(header[0]), {header + FRAME_HEADER_BYTES, n}};
    // Only the index moves; the bytes stay in place, which keeps the returned view good.
    m_head += FRAME_HEADER_BYTES + n;
    return frame;
}

std::optional<RelayMessage> decode_relay_message(const FrameView& frame) {
    const auto p = frame.payload;
    switch (frame.type) {
        case FrameType::Challenge:
            if (p.size() != 1 + CHALLENGE_BYTES) return std::nullopt;
            return Challenge{p[0], take<CHALLENGE_BYTES>(p.subspan(1))};
        case FrameType::Welcome: {
            // The size is tested before p[0], so an empty payload is never indexed.
            const bool v4 = p.size() == 1 + 4 + 2 && p[0] == 4;
            const bool v6 = p.size() == 1 + 16 + 2 && p[0] == 6;
            if (!v4 && !v6) return std::nullopt;
            // Taking off the family byte and two port bytes leaves the address: 7 - 3 = 4 or 19 -
            // 3 = 16.
            return Welcome{p.subspan(1, p.size() - 3), static_cast<std::uint16_t>(p[p.size() - 2] << 8 | p.back())};
        }
        case FrameType::Receive:
            if (!is_packet(p)) return std::nullopt;
            return Receive{take<ID_BYTES>(p), p.subspan(ID_BYTES)};
        case FrameType::Ping:
            if (p.size() != PING_BYTES) return std::nullopt;
            return Ping{take<PING_BYTES>(p)};
        case FrameType::Pong:
            if (p.size() != PING_BYTES) return std::nullopt;
            return Pong{take<PING_BYTES>(p)};
        default:
            return std::nullopt;
    }
}

std::optional<EndpointMessage> decode_endpoint_message(const FrameView& frame) {
    const auto p = frame.payload;
    switch (frame.type) {
        case FrameType::Prove:
            if (p.size() != ID_BYTES + SIGNATURE_BYTES) return std::nullopt;
            return Prove{take<ID_BYTES>(p), take<SIGNATURE_BYTES>(p.subspan(ID_BYTES))};
        case FrameType::Send:
            if (!is_packet(p)) return std::nullopt;
            return Send{take<ID_BYTES>(p), p.subspan(ID_BYTES)};
        case FrameType::Ping:
            if (p.size() != PING_BYTES) return std::nullopt;
            return Ping{take<PING_BYTES>(p)};
        case FrameType::Pong:
            if (p.size() != PING_BYTES) return std::nullopt;
            return Pong{take<PING_BYTES>(p)};
        default:
            return std::nullopt;
    }
}

}  // namespace tolvenar::p2p::relay
