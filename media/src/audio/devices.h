// The microphone, the audio output and the device lists, through the
// PulseAudio server. Streams run on a threaded main loop of their own and
// meet their owner only through sample rings and the device_lost flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/ring.h"
#include "result/result.h"

namespace tolvenar::audio {

inline constexpr std::uint32_t ENGINE_RATE = 48000;
inline constexpr std::size_t OUTPUT_RING_SAMPLES = 48000;  // half a second of stereo

// Shared flag a failing stream sets; only the owner clears it.
using DeviceLost = std::shared_ptr<std::atomic<bool>>;
inline DeviceLost make_device_lost() { return std::make_shared<std::atomic<bool>>(false); }

struct AudioDeviceEntry {
    std::string id;    // "pulse:" followed by the source or sink name
    std::string name;  // the server's description
    bool operator==(const AudioDeviceEntry&) const = default;
};

// The device id text for a source or sink name, and the name back out of an
// id (prefix compared without case); none when the text is not one of ours.
std::string device_id_for(std::string_view pulse_name);
std::optional<std::string> device_name_from_id(std::string_view id);

class PulseStream;  // a running stream with its main loop (devices.cpp)
struct PulseStreamDeleter {
    void operator()(PulseStream* stream) const;
};
using PulseStreamHandle = std::unique_ptr<PulseStream, PulseStreamDeleter>;

// The buffer the sound server granted a stream, in microseconds: for a
// microphone, the fragment it delivers at once (both fields); for an output,
// its whole buffer and the largest piece it asks for at once.
struct ServerBuffer {
    std::uint32_t buffer_us = 0;
    std::uint32_t request_us = 0;
};

struct Microphone {
    PulseStreamHandle stream;
    SampleConsumer samples;  // mono, at sample_rate, one second of room
    std::uint32_t sample_rate = ENGINE_RATE;
    ServerBuffer server;
};

struct AudioOutput {
    PulseStreamHandle stream;
    SampleProducer samples;  // interleaved stereo at 48 kHz
    ServerBuffer server;
};

Result<Microphone> open_microphone(const std::optional<std::string>& device_id, DeviceLost lost);
Result<AudioOutput> open_audio_output(const std::optional<std::string>& device_id, DeviceLost lost);

// Empty when the server cannot be reached. Sink monitors are not offered as
// microphones.
std::vector<AudioDeviceEntry> list_input_devices();
std::vector<AudioDeviceEntry> list_output_devices();

// Native capture formats by their short names; those the capture converts.
enum class CaptureFormat : std::uint8_t { I16, I32, F32 };
// Turns whole interleaved frames into mono samples (the channel average) and
// pushes them; a trailing partial frame is ignored, a full ring drops.
void downmix_into(CaptureFormat format, std::span<const std::uint8_t> bytes, unsigned channels,
                  SampleProducer& ring);

// Linear interpolation from the microphone's rate to 48 kHz.
class Resampler {
public:
    explicit Resampler(std::uint32_t rate);
    void process(std::span<const float> chunk, std::vector<float>& out);

private:
    double m_ratio;
    double m_position = 1.0;
    float m_last = 0.0f;
};

// Soft limiter: unchanged up to 0.8, then bending towards (never reaching) 1.
inline float soft_clip(float x) {
    constexpr float knee = 0.8f;
    constexpr float span = 1.0f - knee;  // 0.19999999 in single precision
    const float a = x < 0 ? -x : x;
    if (!(a > knee)) return x;  // also keeps a NaN
    const float t = (a - knee) / span;
    const float y = knee + span * t / (t + 1.0f);
    return x < 0 ? -y : y;
}

}  // namespace tolvenar::audio
