// Fuzz entry point for the relay's frames in both directions. The input's
// first byte chooses how the rest is cut into reads; the frame reader must
// yield, read by read, exactly the frames the whole stream holds, and stop
// for good at an oversized one. Each frame goes through the client's decoder
// (frames from the relay) and the server's (frames from an endpoint); what
// decodes must write back to the very bytes it came from.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "relay/relay_protocol.h"

namespace {

using namespace tolvenar::p2p::relay;

struct Frame {
    std::uint8_t type;
    std::vector<std::uint8_t> payload;
    bool operator==(const Frame&) const = default;
};

// The frames of a stream that has arrived whole, read the plain way.
std::vector<Frame> frames_of(std::span<const std::uint8_t> stream, bool& oversized) {
    std::vector<Frame> out;
    oversized = false;
    std::size_t at = 0;
    while (stream.size() - at >= FRAME_HEADER_BYTES) {
        const std::size_t n = std::size_t(stream[at + 1]) << 8 | stream[at + 2];
        if (n > MAX_FRAME_PAYLOAD) {
            oversized = true;
            break;
        }
        if (stream.size() - at - FRAME_HEADER_BYTES < n) break;
        const auto payload = stream.subspan(at + FRAME_HEADER_BYTES, n);
        out.push_back({stream[at], {payload.begin(), payload.end()}});
        at += FRAME_HEADER_BYTES + n;
    }
    return out;
}

template <class... Parts>
std::vector<std::uint8_t> joined(const Parts&... parts) {
    std::vector<std::uint8_t> out;
    (out.insert(out.end(), std::begin(parts), std::end(parts)), ...);
    return out;
}

std::vector<std::uint8_t> payload_of(const RelayMessage& message) {
    struct Writer {
        std::vector<std::uint8_t> operator()(const Challenge& m) const {
            return joined(std::array<std::uint8_t, 1>{m.version}, m.nonce);
        }
        std::vector<std::uint8_t> operator()(const Welcome& m) const {
            const std::uint8_t family = m.address.size() == 4 ? 4 : 6;
            const std::array<std::uint8_t, 2> port{static_cast<std::uint8_t>(m.port >> 8),
                                                   static_cast<std::uint8_t>(m.port)};
            return joined(std::array<std::uint8_t, 1>{family}, m.address, port);
        }
        std::vector<std::uint8_t> operator()(const Receive& m) const { return joined(m.from, m.packet); }
        std::vector<std::uint8_t> operator()(const Ping& m) const { return joined(m.nonce); }
        std::vector<std::uint8_t> operator()(const Pong& m) const { return joined(m.nonce); }
    };
    return std::visit(Writer{}, message);
}

std::vector<std::uint8_t> payload_of(const EndpointMessage& message) {
    struct Writer {
        std::vector<std::uint8_t> operator()(const Prove& m) const { return joined(m.id, m.signature); }
        std::vector<std::uint8_t> operator()(const Send& m) const { return joined(m.to, m.packet); }
        std::vector<std::uint8_t> operator()(const Ping& m) const { return joined(m.nonce); }
        std::vector<std::uint8_t> operator()(const Pong& m) const { return joined(m.nonce); }
    };
    return std::visit(Writer{}, message);
}

void check_decoders(const FrameView& view) {
    if (auto from_relay = decode_relay_message(view)) {
        if (payload_of(*from_relay) != std::vector<std::uint8_t>(view.payload.begin(), view.payload.end()))
            std::abort();
    }
    if (auto from_endpoint = decode_endpoint_message(view)) {
        if (payload_of(*from_endpoint) != std::vector<std::uint8_t>(view.payload.begin(), view.payload.end()))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::uint32_t cut = data[0] | 1u;  // drives the read sizes
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    bool oversized = false;
    const std::vector<Frame> expected = frames_of(stream, oversized);

    FrameReader reader;
    std::vector<Frame> got;
    std::size_t fed = 0;
    for (;;) {
        while (auto frame = reader.next()) {
            check_decoders(*frame);
            got.push_back({static_cast<std::uint8_t>(frame->type), {frame->payload.begin(), frame->payload.end()}});
        }
        if (reader.broken() || fed == stream.size()) break;
        const auto space = reader.space();
        if (space.empty()) std::abort();
        cut = cut * 1103515245u + 12345u;
        const std::size_t want = (cut >> 8) % (data[0] < 128 ? 64 : space.size()) + 1;
        const std::size_t n = std::min({want, space.size(), stream.size() - fed});
        std::memcpy(space.data(), stream.data() + fed, n);
        reader.commit(n);
        fed += n;
    }
    if (got != expected || reader.broken() != oversized) std::abort();
    return 0;
}
