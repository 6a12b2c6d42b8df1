// The members' sound: one jitter buffer and decoder per (member slot, kind),
// mixed with the cues into 10 ms stereo blocks for the output.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "audio/channel.h"
#include "audio/cues.h"
#include "audio/opus_codec.h"
#include "audio/records.h"

namespace tolvenar::audio {

struct VoiceProcessor;

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline constexpr std::size_t JITTER_SLOTS = 100;  // a placement is always under 100
inline constexpr std::size_t OUTPUT_LEAD = 3840;  // 40 ms of stereo kept in the output

struct RemoteStream {
    std::uint16_t slot = 0;
    std::uint8_t kind = 0;
    // The jitter buffer: position i holds the packet with sequence base + i,
    // or nothing. A fixed ring; a payload is the packet from byte 5 on.
    std::array<SharedBytes, JITTER_SLOTS> ring{};
    std::size_t head = 0;
    std::size_t size = 0;
    std::optional<Instant> last_arrival;
    std::uint64_t target = 3;
    float jitter = 0.0f;
    std::uint16_t base = 0;
    bool started = false;
    std::vector<float> decoded;
    std::size_t read_pos = 0;
    Instant last_activity{};
    DecoderHandle decoder;
    std::uint8_t channels = 1;
    float gain = 1.0f;
    bool talking = false;
    std::uint8_t concealed = 0;

    SharedBytes& at(std::size_t i) { return ring[(head + i) % JITTER_SLOTS]; }
    SharedBytes pop_front();
    void clear();
};

inline std::uint32_t stream_key(std::uint16_t slot, std::uint8_t kind) {
    return static_cast<std::uint32_t>(slot) << 8 | kind;
}

inline constexpr std::size_t STREAM_KINDS = 3;  // voice, screen sound, music

struct ReceiveState {
    // Streams are made from packet headers: more than three for each member
    // the room can hold are refused.
    explicit ReceiveState(std::size_t room_capacity) : max_streams(STREAM_KINDS * room_capacity) {}

    std::unordered_map<std::uint32_t, RemoteStream> streams;
    std::unordered_map<std::uint32_t, float> gains;
    std::array<float, 960> mix{};
    std::size_t max_streams;
};

void receive_packet(ReceiveState& state, const SharedBytes& packet, Instant now);
// Plays the stream's next 480 frames into a stereo block.
void play_stream(RemoteStream& stream, std::span<float> mix);
// What the output's ring must hold after each fill: 40 ms less what the
// server's buffer holds for the device, but never less than one request and
// two cycles, so that a late cycle still answers the server.
std::size_t output_lead(const AudioOutput& output);
// Mixes blocks until the output holds its lead; each block also feeds the
// echo canceller's reference.
void fill_output(ReceiveState& state, std::vector<ActiveCue>& cues, AudioOutput& output, VoiceProcessor& processor,
                 const AudioShared& shared);
// Produces one mixed, limited block into state.mix (the step fill_output
// repeats); returns the mono reference in reference.
void mix_block(ReceiveState& state, std::vector<ActiveCue>& cues, bool deafened, std::span<float, 480> reference);
void update_talking(ReceiveState& state, const AudioObserver& observer, Instant now);
void forget_member(ReceiveState& state, std::uint16_t slot);
void set_gain(ReceiveState& state, std::uint16_t slot, std::uint8_t kind, float gain);

}  // namespace tolvenar::audio
