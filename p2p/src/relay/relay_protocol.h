// Frames of the relay protocol, shared by the relay server and the
// endpoint's relay client: the writers, a reader that cuts frames out of a
// byte stream however it arrives, and the decoders of each direction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "quic/endpoint_id.h"

namespace tolvenar::p2p::relay {

inline constexpr std::uint8_t PROTOCOL_VERSION = 1;
inline constexpr std::size_t MAX_FRAME_PAYLOAD = 2048;
inline constexpr std::size_t MAX_PACKET_BYTES = 1500;
inline constexpr std::size_t FRAME_HEADER_BYTES = 3;
inline constexpr std::size_t CHALLENGE_BYTES = 32;
inline constexpr std::size_t SIGNATURE_BYTES = 64;
inline constexpr std::size_t PING_BYTES = 8;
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

// Appends one frame to `out`.
void append_frame(std::vector<std::uint8_t>& out, FrameType type, std::span<const std::uint8_t> payload);
// As append_frame, with a 32-byte id before the payload (Send and Receive).
void append_packet_frame(std::vector<std::uint8_t>& out, FrameType type, const EndpointId& id,
                         std::span<const std::uint8_t> packet);

// The bytes an endpoint signs to prove its id to the relay.
std::vector<std::uint8_t> proof_message(std::span<const std::uint8_t, CHALLENGE_BYTES> challenge);

// One frame as it arrived. The type byte is as sent, known or not.
struct FrameView {
    FrameType type{};
    std::span<const std::uint8_t> payload;
};

// Cuts whole frames out of a byte stream read in pieces of any size, so that
// one read can bring many frames. Read into space(), count the bytes with
// commit(), then take frames with next() until it has none.
class FrameReader {
public:
    // Where the next read goes: never empty while next() has no frame. It
    // may move the bytes not yet taken, which ends the frames taken before.
    std::span<std::uint8_t> space();
    void commit(std::size_t bytes);
    // The next whole frame, its payload valid until space() is called again.
    // None while more bytes are needed, and none ever after a frame that
    // announces more than MAX_FRAME_PAYLOAD bytes (then broken() is true).
    std::optional<FrameView> next();
    bool broken() const { return m_broken; }

private:
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_head = 0;  // first byte not taken
    std::size_t m_end = 0;   // end of the bytes read
    bool m_broken = false;
};

// Frames of both directions.
struct Ping {
    std::array<std::uint8_t, PING_BYTES> nonce{};
};
struct Pong {
    std::array<std::uint8_t, PING_BYTES> nonce{};  // the ping's
};

// What a relay sends to an endpoint.
struct Challenge {
    std::uint8_t version = 0;
    std::array<std::uint8_t, CHALLENGE_BYTES> nonce{};
};
struct Welcome {
    std::span<const std::uint8_t> address;  // 4 bytes (IPv4) or 16 (IPv6), as the relay sees the endpoint
    std::uint16_t port = 0;
};
struct Receive {
    EndpointId from{};
    std::span<const std::uint8_t> packet;  // 1 to MAX_PACKET_BYTES
};
using RelayMessage = std::variant<Challenge, Welcome, Receive, Ping, Pong>;

// What an endpoint sends to a relay.
struct Prove {
    EndpointId id{};
    std::array<std::uint8_t, SIGNATURE_BYTES> signature{};  // over proof_message(challenge)
};
struct Send {
    EndpointId to{};
    std::span<const std::uint8_t> packet;  // 1 to MAX_PACKET_BYTES
};
using EndpointMessage = std::variant<Prove, Send, Ping, Pong>;

// Reads a frame from the relay; none for a type that does not go this way
// or a payload of the wrong size. Spans point into the frame's payload.
std::optional<RelayMessage> decode_relay_message(const FrameView& frame);
// Reads a frame from an endpoint, likewise.
std::optional<EndpointMessage> decode_endpoint_message(const FrameView& frame);

}  // namespace tolvenar::p2p::relay
