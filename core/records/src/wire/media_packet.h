// Audio and video packets: a small fixed header, then one encoded frame.
// Built once into a buffer of exactly header plus payload and shared from
// then on; the host's slot stamp is the only copy made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tolvenar::wire {

// An immutable packet, passed on by queues, relays and readers uncopied.
using PacketBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Audio: kind u8, slot u16 LE, sequence u16 LE, then one Opus frame.
inline constexpr std::size_t AUDIO_HEADER_BYTES = 5;
inline constexpr std::size_t AUDIO_SLOT_OFFSET = 1;
inline constexpr std::uint8_t AUDIO_KIND_VOICE = 0;
inline constexpr std::uint8_t AUDIO_KIND_SCREEN_SOUND = 1;
inline constexpr std::uint8_t AUDIO_KIND_MUSIC = 2;

// Video: slot u16 LE, frame u32 LE, flags u8, then one H.264 access unit.
inline constexpr std::size_t VIDEO_HEADER_BYTES = 7;
inline constexpr std::size_t VIDEO_SLOT_OFFSET = 0;
inline constexpr std::uint8_t VIDEO_FLAG_KEY_FRAME = 1;
inline constexpr std::uint8_t VIDEO_FLAG_CAMERA = 2;

// Every datagram reader drops datagrams longer than this.
inline constexpr std::size_t MAX_DATAGRAM_BYTES = 1400;
// What the host relays (and so stamps): audio of 6 to 1400 bytes with a
// known kind, video of 8 bytes to 4 MiB.
inline constexpr std::size_t MIN_RELAYED_AUDIO_BYTES = AUDIO_HEADER_BYTES + 1;
inline constexpr std::size_t MIN_RELAYED_VIDEO_BYTES = VIDEO_HEADER_BYTES + 1;
inline constexpr std::size_t MAX_RELAYED_VIDEO_BYTES = 4'194'304;

struct AudioHeader {
    std::uint8_t kind = AUDIO_KIND_VOICE;
    std::uint16_t slot = 0;
    std::uint16_t sequence = 0;
    bool operator==(const AudioHeader&) const = default;
};

struct VideoHeader {
    std::uint16_t slot = 0;
    std::uint32_t frame = 0;
    std::uint8_t flags = 0;
    bool key_frame() const { return (flags & VIDEO_FLAG_KEY_FRAME) != 0; }
    bool camera() const { return (flags & VIDEO_FLAG_CAMERA) != 0; }
    bool operator==(const VideoHeader&) const = default;
};

// A member's packet, with slot 0.
PacketBytes build_audio_packet(std::uint8_t kind, std::uint16_t sequence, std::span<const std::uint8_t> payload);
// The same packet written over `out`, reusing its storage (a sender's
// buffers are kept from frame to frame).
void write_audio_packet(std::vector<std::uint8_t>& out, std::uint8_t kind, std::uint16_t sequence,
                        std::span<const std::uint8_t> payload);
PacketBytes build_video_packet(std::uint32_t frame, bool key_frame, bool camera, std::span<const std::uint8_t> payload);

// A copy of `packet` with `slot` written at `offset` as u16 LE. Callers pass
// only packets that met the relay sizes; a shorter one is copied unchanged.
PacketBytes stamp_packet_slot(std::span<const std::uint8_t> packet, std::size_t offset, std::uint16_t slot);

// The header of a packet, or none when the packet is shorter than it.
std::optional<AudioHeader> read_audio_header(std::span<const std::uint8_t> packet);
std::optional<VideoHeader> read_video_header(std::span<const std::uint8_t> packet);
// What follows the header (empty when the packet is no longer than it).
std::span<const std::uint8_t> audio_payload(std::span<const std::uint8_t> packet);
std::span<const std::uint8_t> video_payload(std::span<const std::uint8_t> packet);

// The host's relay rules.
bool audio_packet_relayable(std::span<const std::uint8_t> packet);
bool video_packet_relayable(std::span<const std::uint8_t> packet);

}  // namespace tolvenar::wire
