/*
 * Builds and parses media packets, each a fixed header with little-endian numbers followed by the
 * payload. Builders leave the slot at zero, and stamp_packet_slot later fills it in on a copy, so
 * one shared packet can be stamped with different slots. Parsing checks the length before touching
 * header bytes, and the relay checks look at size and, for audio, the kind.
 */
#include "wire/media_packet.h"

#include <algorithm>

namespace tolvenar::wire {

namespace {

// Low byte first: 0x0102 is stored as 02 01. The caller must have two bytes available at this
// address.
void put_u16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t get_u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

// Each byte is widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t get_u32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

// The header bytes start as zero, and the caller fills them in afterwards.
std::vector<std::uint8_t> with_header(std::size_t header, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> bytes(header + payload.size());
    std::copy(payload.begin(), payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(header));
    return bytes;
}

}  // namespace

PacketBytes build_audio_packet(std::uint8_t kind, std::uint16_t sequence, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> bytes;
    write_audio_packet(bytes, kind, sequence, payload);
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// Reuses the capacity of out where it can. The payload must not point into out, because resize may
// move the storage and the copy would overlap. Old contents survive resize, so the slot has to be
// zeroed explicitly.
void write_audio_packet(std::vector<std::uint8_t>& out, std::uint8_t kind, std::uint16_t sequence,
                        std::span<const std::uint8_t> payload) {
    out.resize(AUDIO_HEADER_BYTES + payload.size());
    std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(AUDIO_HEADER_BYTES));
    out[0] = kind;
    put_u16(&out[AUDIO_SLOT_OFFSET], 0);
    put_u16(&out[3], sequence);
}

PacketBytes build_video_packet(std::uint32_t frame, bool key_frame, bool camera, std::span<const std::uint8_t> payload) {
    auto bytes = with_header(VIDEO_HEADER_BYTES, payload);
    put_u16(&bytes[VIDEO_SLOT_OFFSET], 0);
    put_u32(&bytes[2], frame);
    bytes[6] = static_cast<std::uint8_t>((key_frame ? VIDEO_FLAG_KEY_FRAME : 0) | (camera ? VIDEO_FLAG_CAMERA : 0));
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

PacketBytes stamp_packet_slot(std::span<const std::uint8_t> packet, std::size_t offset, std::uint16_t slot) {
    std::vector<std::uint8_t> copy(packet.begin(), packet.end());
    // Testing the offset first keeps the unsigned subtraction from wrapping. With 5 bytes, offset
    // 3 fits, while offset 4 leaves one byte and the copy is returned unstamped.
    if (offset <= copy.size() && copy.size() - offset >= 2) put_u16(&copy[offset], slot);
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(copy));
}

// A packet of exactly the header size is accepted. The kind is passed on unchecked.
std::optional<AudioHeader> read_audio_header(std::span<const std::uint8_t> packet) {
    if (packet.size() < AUDIO_HEADER_BYTES) return std::nullopt;
    return AudioHeader{packet[0], get_u16(&packet[1]), get_u16(&packet[3])};
}

std::optional<VideoHeader> read_video_header(std::span<const std::uint8_t> packet) {
    if (packet.size() < VIDEO_HEADER_BYTES) return std::nullopt;
    return VideoHeader{get_u16(&packet[0]), get_u32(&packet[2]), packet[6]};
}

// The result is a view into the packet, so it must not outlive those bytes. A packet no longer
// than its header gives an empty span, which keeps subspan within range.
std::span<const std::uint8_t> audio_payload(std::span<const std::uint8_t> packet) {
    return packet.size() <= AUDIO_HEADER_BYTES ? std::span<const std::uint8_t>{} : packet.subspan(AUDIO_HEADER_BYTES);
}

std::span<const std::uint8_t> video_payload(std::span<const std::uint8_t> packet) {
    return packet.size() <= VIDEO_HEADER_BYTES ? std::span<const std::uint8_t>{} : packet.subspan(VIDEO_HEADER_BYTES);
}

// The length tests come first, so packet[0] is not read from a packet below the minimum.
bool audio_packet_relayable(std::span<const std::uint8_t> packet) {
    return packet.size() >= MIN_RELAYED_AUDIO_BYTES && packet.size() <= MAX_DATAGRAM_BYTES &&
           packet[0] <= AUDIO_KIND_MUSIC;
}

// Only the size is tested, against video's own upper limit rather than MAX_DATAGRAM_BYTES.
bool video_packet_relayable(std::span<const std::uint8_t> packet) {
    return packet.size() >= MIN_RELAYED_VIDEO_BYTES && packet.size() <= MAX_RELAYED_VIDEO_BYTES;
}

}  // namespace tolvenar::wire
