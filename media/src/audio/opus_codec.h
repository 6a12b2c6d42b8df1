// Opus encoders and decoders as owned handles.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "result/result.h"

struct OpusEncoder;
struct OpusDecoder;

namespace tolvenar::audio {

inline constexpr int FRAME_SAMPLES = 960;        // 20 ms per channel
inline constexpr std::size_t MAX_OPUS_BYTES = 1275;

struct OpusEncoderDeleter {
    void operator()(OpusEncoder* e) const;
};
struct OpusDecoderDeleter {
    void operator()(OpusDecoder* d) const;
};
using EncoderHandle = std::unique_ptr<OpusEncoder, OpusEncoderDeleter>;
using DecoderHandle = std::unique_ptr<OpusDecoder, OpusDecoderDeleter>;

// Voice: mono, VOIP, 48 kbit/s, in-band FEC for 10 % loss. Errors read as the
// failed call followed by the library's message.
Result<EncoderHandle> make_voice_encoder();
// Shared sound: stereo, AUDIO, 128 kbit/s.
Result<EncoderHandle> make_sound_encoder();
Result<DecoderHandle> make_decoder(int channels);

// Encodes one 20 ms frame (960 × channels samples); negative on an error.
int encode_frame(OpusEncoder* encoder, std::span<const float> frame, int channels,
                 std::span<std::uint8_t, MAX_OPUS_BYTES> out);
// Decodes into out (960 × channels); an empty payload conceals a lost frame.
int decode_frame(OpusDecoder* decoder, std::span<const std::uint8_t> payload, std::span<float> out, bool fec);

}  // namespace tolvenar::audio
