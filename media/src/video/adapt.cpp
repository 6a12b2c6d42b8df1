/*
 * Turns the running totals of an encoder and the figures of the network path into a bit rate and a
 * frame rate. AdaptationState::start seeds the state, and adaptation_step then works on that state
 * alone: it takes the differences since the last step, moves the target bit rate, derives one
 * frame-rate cap from the target and another from the time per picture, and reports the lower cap
 * with the rate. Nothing here locks, so a state belongs to one caller at a time.
 */
#include "video/adapt.h"

#include <algorithm>
#include <cmath>

namespace tolvenar::video {

namespace {

// These limits are compared with >=, so exactly 80 ms, 100 permille and 20 permille still pass.
constexpr std::uint32_t HIGH_DELAY_MS = 81;
constexpr std::uint32_t HIGH_LOSS_PERMILLE = 101;
constexpr std::uint32_t HOLD_LOSS_PERMILLE = 21;
constexpr std::uint32_t REPEATED_REQUESTS = 3;
constexpr std::uint32_t LOWEST_CAP = 10;

// Whole seconds from `since` to `now`; 0 when the clock reads earlier.
std::int64_t whole_seconds(SteadyTime since, SteadyTime now) {
    if (now <= since) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
}

}  // namespace

// Each figure is loaded on its own with relaxed order, so the four may stem from different
// updates.
PathReading read_path(const net::LinkQuality& quality) {
    return PathReading{quality.rtt_ms.load(std::memory_order_relaxed), quality.min_rtt_ms.load(std::memory_order_relaxed),
                       quality.loss_permille.load(std::memory_order_relaxed),
                       quality.valid.load(std::memory_order_relaxed)};
}

AdaptationState AdaptationState::start(std::uint32_t bit_rate, std::uint32_t frame_rate, SteadyTime now) {
    AdaptationState s;
    s.configured_bit_rate = bit_rate;
    s.max_frame_rate = std::max<std::uint32_t>(frame_rate, 1);
    s.target_bit_rate = bit_rate;
    s.applied_bit_rate = bit_rate;
    s.applied_frame_rate = s.max_frame_rate;
    // A sixteenth of the rate but at least 150'000, and never above the rate itself: 4'500'000
    // gives 281'250, 500'000 gives 150'000 and 100'000 stays 100'000.
    s.bit_rate_floor = std::min<std::uint32_t>(bit_rate, std::max<std::uint32_t>(150'000, bit_rate / 16));
    s.network_cap = s.max_frame_rate;
    s.processor_cap = s.max_frame_rate;
    s.last_step = now;
    return s;
}

std::optional<RateDecision> adaptation_step(AdaptationState& s, const AdaptationInputs& in, SteadyTime now) {
    s.last_step = now;
    // A total that reads lower than last time counts as no progress instead of wrapping round to a
    // huge difference.
    const std::uint64_t encoded = in.frames_encoded - std::min(in.frames_encoded, s.previous_encoded);
    const bool new_drops = in.frames_dropped > s.previous_dropped;
    const bool new_requests = in.keyframe_requests > s.previous_requests;
    const std::uint64_t micros = in.processing_micros - std::min(in.processing_micros, s.previous_micros);
    // Stored before the return for an unwatched source, so that what happened without an audience
    // is not taken for news later.
    s.previous_encoded = in.frames_encoded;
    s.previous_dropped = in.frames_dropped;
    s.previous_requests = in.keyframe_requests;
    s.previous_micros = in.processing_micros;
    const double per_picture_ms = encoded > 0 ? static_cast<double>(micros) / 1000.0 / static_cast<double>(encoded) : 0;

    if (in.frame_rate_cap != 0) {
        s.max_frame_rate = std::min(s.max_frame_rate, in.frame_rate_cap);
        s.network_cap = std::min(s.network_cap, s.max_frame_rate);
        s.processor_cap = std::min(s.processor_cap, s.max_frame_rate);
    }
    if (!in.watched) return std::nullopt;

    const std::uint32_t delay = in.path.value_a > in.path.value_b ? in.path.value_a - in.path.value_b : 0;
    const bool high_delay = in.path.valid && delay >= HIGH_DELAY_MS;
    const bool high_loss = in.path.valid && in.path.loss_permille >= HIGH_LOSS_PERMILLE;
    const bool bad = new_drops || high_delay || high_loss;
    s.key_request_streak = new_requests ? s.key_request_streak + 1 : 0;
    const bool congested = bad || s.key_request_streak >= REPEATED_REQUESTS;
    // Only repeated key-frame requests: no deeper than half the configured rate.
    const double step_floor =
        bad ? s.bit_rate_floor : std::max<double>(s.bit_rate_floor, s.configured_bit_rate * 0.5);

    if (congested) {
        s.good_since.reset();
        const bool may_cut = !s.last_decrease || whole_seconds(*s.last_decrease, now) >= 2;
        // The guard also keeps the max below from raising a target that earlier drops took under
        // half the configured rate.
        if (may_cut && s.target_bit_rate > step_floor) {
            s.target_bit_rate = std::max(s.target_bit_rate * 0.7, step_floor);
            s.last_decrease = now;
        }
    } else if (in.path.valid && in.path.loss_permille >= HOLD_LOSS_PERMILLE) {
        s.good_since.reset();
    } else {
        if (!s.good_since) s.good_since = now;
        const bool may_rise = !s.last_increase || whole_seconds(*s.last_increase, now) >= 2;
        // The first good step starts the count at 0 s, so with steps a second apart the fifth good
        // one is the first to rise.
        if (whole_seconds(*s.good_since, now) >= 4 && may_rise && s.target_bit_rate < s.configured_bit_rate) {
            s.target_bit_rate = std::min(s.target_bit_rate * 1.1, static_cast<double>(s.configured_bit_rate));
            s.last_increase = now;
        }
    }

    const std::uint32_t m = s.max_frame_rate;
    const double r = s.configured_bit_rate > 0 ? s.target_bit_rate / s.configured_bit_rate : 1.0;
    const std::uint32_t a = std::max(LOWEST_CAP, m / 3), b = std::max(LOWEST_CAP, m / 2);
    // Between 0.45 and 0.6 an earlier higher cap stays, which stops flapping. At 30 frames, a
    // ratio of 0.49 on the way down keeps 30 and 0.34 gives 15; on the way up 15 lasts until 0.6.
    std::uint32_t network = r < 0.25 ? a : r < 0.45 ? b : r < 0.6 ? std::max(s.network_cap, b) : m;
    s.network_cap = std::min(network, m);

    if (encoded > 0) {
        const double budget = 1000.0 / std::max<std::uint32_t>(s.applied_frame_rate, 1);
        // At 30 frames the budget is 33.3 ms, so 26 ms a picture exceeds 25 ms and the cap falls
        // to 20. A cap of 10 or less is left alone.
        if (per_picture_ms > 0.75 * budget && s.processor_cap >= 11)
            s.processor_cap = std::max(LOWEST_CAP, 2 * s.processor_cap / 3);
        else if (per_picture_ms < 0.4 * budget && s.processor_cap < m)
            s.processor_cap = std::min(m, s.processor_cap + 5);
    }

    const double rounded = std::round(s.target_bit_rate);
    const auto bit_rate = static_cast<std::uint32_t>(std::clamp(rounded, 0.0, 4'294'967'295.0));
    const std::uint32_t frame_rate = std::min(s.network_cap, s.processor_cap);
    if (bit_rate == s.applied_bit_rate && frame_rate == s.applied_frame_rate) return std::nullopt;
    s.applied_bit_rate = bit_rate;
    s.applied_frame_rate = frame_rate;
    return RateDecision{bit_rate, frame_rate, std::max<std::uint32_t>(bit_rate, 1),
                        std::max<std::uint32_t>(frame_rate, 1)};
}

}  // namespace tolvenar::video
