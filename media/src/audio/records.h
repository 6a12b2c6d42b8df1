// What the rest of the program shares with the audio engine: the shared
// record, the configuration, the commands and the reports.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "audio/devices.h"

namespace tolvenar::audio {

// talk_mode values.
inline constexpr std::uint8_t VOICE_ACTIVATION = 0;
inline constexpr std::uint8_t PUSH_TO_TALK_RELEASED = 1;
inline constexpr std::uint8_t PUSH_TO_TALK_HELD = 2;

// Every field is one atomic value; nobody takes a lock.
struct AudioShared {
    DeviceLost device_lost = make_device_lost();
    std::atomic<float> level_db{-100.0f};
    std::atomic<bool> running{true};
    std::atomic<bool> muted{false};
    std::atomic<std::uint8_t> talk_mode{VOICE_ACTIVATION};
    std::atomic<bool> deafened{false};
};

struct AudioSettings {
    std::optional<std::string> input_device;   // none: the system default
    std::optional<std::string> output_device;  // none: the system default
    float gate_db = -45.0f;
    bool echo_cancellation = true;
    bool noise_suppression = true;
    bool auto_gain = true;
    bool operator==(const AudioSettings&) const = default;
};

struct SetGain {
    std::uint16_t slot;
    std::uint8_t kind;
    float gain;
};
struct ForgetMember {
    std::uint16_t slot;
};
struct PlayCue {
    std::uint8_t cue;
    float volume;
};
struct Configure {
    AudioSettings settings;
};
using AudioCommand = std::variant<SetGain, ForgetMember, PlayCue, Configure>;

struct DeviceError {
    std::string text;
};
struct Own {};
struct Member {
    std::uint16_t slot;
};
struct Talking {
    std::variant<Own, Member> who;
    bool talking;
};
using AudioEvent = std::variant<DeviceError, Talking>;

// Called on the engine thread only; it must return at once.
using AudioObserver = std::function<void(const AudioEvent&)>;

// Gains from sliders and the settings file, made safe for the mixer: a
// non-finite value means the default, the rest is held to 0.0 … 2.0.
inline float sanitize_gain(float gain) {
    if (!std::isfinite(gain)) return 1.0f;
    return gain < 0.0f ? 0.0f : (gain > 2.0f ? 2.0f : gain);
}

}  // namespace tolvenar::audio
