// Once a second an encoder re-decides its bit rate and frame rate: down on
// queueing delay, loss, its own dropped packets or a streak of key-frame
// requests, slowly up again after four good seconds, with frame-rate caps
// from how far the bit rate fell and from how long a picture takes.
#pragma once

#include <cstdint>
#include <optional>

#include "net/watch.h"
#include "video/thread_clock.h"

namespace tolvenar::video {

// The call's path figures as the step reads them.
struct PathReading {
    std::uint32_t value_a = 0;  // the round-trip time now, ms
    std::uint32_t value_b = 0;  // the smallest of the recent ones, ms
    std::uint32_t loss_permille = 0;
    bool valid = false;
};
PathReading read_path(const net::LinkQuality& quality);

struct AdaptationInputs {
    std::uint64_t frames_encoded = 0;
    std::uint64_t frames_dropped = 0;
    std::uint64_t keyframe_requests = 0;
    std::uint64_t processing_micros = 0;  // converting plus encoding, in total
    bool watched = false;
    std::uint32_t frame_rate_cap = 0;  // 0: none
    PathReading path;
};

struct AdaptationState {
    std::uint32_t configured_bit_rate = 0;
    std::uint32_t max_frame_rate = 1;
    double target_bit_rate = 0;
    std::uint32_t applied_bit_rate = 0;
    std::uint32_t applied_frame_rate = 1;
    std::uint32_t bit_rate_floor = 0;
    std::uint32_t network_cap = 1;
    std::uint32_t processor_cap = 1;
    std::uint32_t key_request_streak = 0;
    SteadyTime last_step{};
    std::optional<SteadyTime> last_decrease;
    std::optional<SteadyTime> last_increase;
    std::optional<SteadyTime> good_since;
    std::uint64_t previous_encoded = 0;
    std::uint64_t previous_dropped = 0;
    std::uint64_t previous_requests = 0;
    std::uint64_t previous_micros = 0;

    // From the source's starting bit rate B and frame rate F.
    static AdaptationState start(std::uint32_t bit_rate, std::uint32_t frame_rate, SteadyTime now);
};

// What a step decided when the rates changed.
struct RateDecision {
    std::uint32_t bit_rate = 0;    // as decided, for the source's record
    std::uint32_t frame_rate = 0;
    std::uint32_t encoder_bit_rate = 1;  // at least 1, for the encoders
    std::uint32_t encoder_frame_rate = 1;
};

// One step at `now`; a decision only when the applied rates change.
std::optional<RateDecision> adaptation_step(AdaptationState& state, const AdaptationInputs& inputs, SteadyTime now);

}  // namespace tolvenar::video
