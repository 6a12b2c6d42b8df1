// The user's voice: drain the microphone, clean it block by block, decide
// with the gate or the push-to-talk key, encode 20 ms frames and send them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/channel.h"
#include "audio/devices.h"
#include "audio/opus_codec.h"
#include "audio/packet_pool.h"
#include "audio/processor.h"
#include "audio/records.h"
#include "audio/voice_gate.h"
#include "task/channel.h"
#include "wire/media_packet.h"

namespace tolvenar::audio {

// The voice frames a closed gate holds back: the newest three, oldest first.
class Preroll {
public:
    static constexpr std::size_t FRAMES = 3;

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    void clear() { m_count = 0; }
    // Keeps a copy of the frame; with three held, the oldest goes.
    void push(std::span<const float> frame);
    // 0 is the oldest.
    std::span<const float> at(std::size_t i) const { return m_frames[(m_first + i) % FRAMES]; }

private:
    std::array<std::array<float, FRAME_SAMPLES>, FRAMES> m_frames{};
    std::size_t m_first = 0;
    std::size_t m_count = 0;
};

// Everything is sized at the start: a frame allocates nothing once the call
// has taken its first packets back.
struct SendState {
    EncoderHandle encoder;
    int channels = 1;
    std::uint16_t sequence = 0;
    std::vector<float> read_buffer = std::vector<float>(4096);
    std::vector<float> pending;
    std::vector<float> frame;  // the 20 ms frame being assembled
    std::array<std::uint8_t, MAX_OPUS_BYTES> opus_out{};
    Preroll preroll;
    PacketPool packets;
    VoiceGate gate;
    bool transmitting = false;

    explicit SendState(EncoderHandle e) : encoder(std::move(e)) {
        pending.reserve(3840);
        frame.reserve(FRAME_SAMPLES);
    }
};

// Empties the microphone's ring through the resampler into pending.
void drain_microphone(Microphone& mic, Resampler& resampler, SendState& send);
// Cuts pending into blocks and runs each through processing, gate and
// encoder; the remainder waits for the next cycle.
void process_pending(VoiceProcessor& processor, SendState& send, AudioShared& shared, const AudioObserver& observer,
                     task::Sender<wire::PacketBytes>* out, float gate_db);
void capture_step(VoiceProcessor& processor, Microphone& mic, Resampler& resampler, SendState& send,
                  AudioShared& shared, const AudioObserver& observer, task::Sender<wire::PacketBytes>* out, float gate_db);
// Encodes one frame and tries to send it; the sequence advances unless the
// encoder failed.
void encode_and_queue_audio(SendState& send, task::Sender<wire::PacketBytes>* out, std::span<const float> frame,
                            std::uint8_t kind = 0);

}  // namespace tolvenar::audio
