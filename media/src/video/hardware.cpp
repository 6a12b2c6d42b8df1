/*
 * Drives a device encoder with NV12 pictures and sample times, and makes its output usable as
 * access units. HardwareEncoder::encode() converts the picture, times it with next_sample(), calls
 * the device, and then remembers or restores parameter sets. The sample clock, the stored sets and
 * the owed key frame carry over between calls, so one object serves one stream of one size.
 */
#include "video/hardware.h"

#include <libyuv.h>

#include <algorithm>
#include <array>

namespace tolvenar::video {

SampleTiming next_sample(SampleClock& clock, SteadyTime now, std::uint32_t frame_rate) {
    // 30 frames a second give 333,333 units; a rate of 0 counts as 1 to avoid dividing by zero.
    const std::int64_t nominal = 10'000'000 / std::max<std::uint32_t>(frame_rate, 1);
    SampleTiming timing{0, nominal};
    if (clock.last_wall) {
        // A clock that did not advance counts as no time passed, which the clamp raises to the
        // nominal duration.
        const auto since = now > *clock.last_wall ? now - *clock.last_wall : Duration::zero();
        const std::int64_t micros =
            std::min<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count(), 4'294'967'295);
        // At 30 frames a second, 10 ms becomes 333,333, 50 ms stays 500,000 and 300 ms is cut to
        // 1,999,998.
        timing.duration = std::clamp<std::int64_t>(micros * 10, nominal, 6 * nominal);
        timing.time = clock.last_time + timing.duration;
    }
    clock.last_wall = now;
    clock.last_time = timing.time;
    return timing;
}

void i420_to_nv12(const I420Frame& picture, std::vector<std::uint8_t>& out) {
    const std::size_t luma = static_cast<std::size_t>(picture.width) * picture.height;
    // For 128 × 96 this is 12,288 + 2 × 3,072 = 18,432 bytes.
    out.resize(luma + 2 * picture.u.size());
    const int w = static_cast<int>(picture.width), h = static_cast<int>(picture.height);
    libyuv::I420ToNV12(picture.y.data(), w, picture.u.data(), w / 2, picture.v.data(), w / 2, out.data(), w,
                       out.data() + luma, w, w, h);
}

// `m_name` is read from `m_device`, so the device must not be null and has to be declared before
// the name.
HardwareEncoder::HardwareEncoder(std::unique_ptr<HardwareDevice> device, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t frame_rate, std::shared_ptr<ThreadClock> clock)
    : m_device(std::move(device)), m_name(m_device->name()), m_width(width), m_height(height),
      m_frame_rate(frame_rate), m_clock(std::move(clock)) {
    if (m_name.empty()) m_name = "GPU";
}

Result<std::optional<AccessUnit>> HardwareEncoder::encode(const I420Frame& picture, bool force_key_frame) {
    // Taken before the conversion, whose time therefore counts towards the limit.
    const SteadyTime deadline = m_clock->now() + HARDWARE_CALL_LIMIT;
    if (picture.width != m_width || picture.height != m_height)
        return fail(Error{"la imagen no es del tamaño del codificador"});
    i420_to_nv12(picture, m_input);
    const SampleTiming timing = next_sample(m_samples, m_clock->now(), m_frame_rate);
    // A card still busy with an older picture hands that one back and drops
    // the new one, request and all.
    m_key_owed = m_key_owed || force_key_frame;
    auto output = m_device->encode(m_input, timing, m_key_owed, *m_clock, deadline);
    if (!output) return fail(output.release_error());
    if (!output->has_value()) return std::optional<AccessUnit>{};
    HardwareOutput& out = **output;
    // Done before the slice check, so sets that arrive on their own are kept for a later key
    // frame.
    remember_parameter_sets(m_parameter_sets, out.bytes);
    if (!contains_coded_slice(out.bytes)) return std::optional<AccessUnit>{};
    repair_access_unit(m_parameter_sets, out.bytes);
    const bool key = out.key_frame || contains_idr_slice(out.bytes);
    // Cleared only here: the earlier returns leave the request standing for the next picture.
    if (key) m_key_owed = false;
    return std::optional<AccessUnit>(AccessUnit{std::move(out.bytes), key});
}

Result<std::unique_ptr<HardwareEncoder>> find_hardware_h264_encoder(HardwareBackend& backend, std::uint32_t width,
                                                                    std::uint32_t height, std::uint32_t frame_rate,
                                                                    std::uint32_t bit_rate,
                                                                    std::shared_ptr<ThreadClock> clock) {
    auto device = backend.open(width, height, frame_rate, bit_rate);
    if (!device) return fail(device.release_error());
    return std::make_unique<HardwareEncoder>(device.release_value(), width, height, frame_rate, std::move(clock));
}

}  // namespace tolvenar::video
