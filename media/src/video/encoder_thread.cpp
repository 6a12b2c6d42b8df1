#include "video/encoder_thread.h"

#include <algorithm>
#include <cmath>

namespace tolvenar::video {

namespace {

std::uint32_t even_at_least_two(double value) {
    const double clamped = std::clamp(std::round(value), 0.0, 4'294'967'295.0);
    const std::uint32_t even = static_cast<std::uint32_t>(clamped) & ~1u;
    return even == 0 ? 2 : even;
}

std::uint64_t micros_between(SteadyTime from, SteadyTime to) {
    return to > from ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count())
                     : 0;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t w0, std::uint32_t h0, std::uint32_t max_w,
                                                    std::uint32_t max_h) {
    const double scale = std::min({1.0, static_cast<double>(max_w) / std::max<std::uint32_t>(w0, 1),
                                   static_cast<double>(max_h) / std::max<std::uint32_t>(h0, 1)});
    return {even_at_least_two(w0 * scale), even_at_least_two(h0 * scale)};
}

VideoEncoder::VideoEncoder(EncoderParts parts, EncoderConfig config)
    : m_parts(std::move(parts)), m_config(config), m_shared(*m_parts.shared), m_clock(*m_parts.clock),
      m_bit_rate(std::max<std::uint32_t>(m_parts.software.starting_bit_rate(), 1)),
      m_frame_rate(std::max<std::uint32_t>(m_parts.software.starting_frame_rate(), 1)),
      m_adaptation(AdaptationState::start(m_parts.software.starting_bit_rate(), m_parts.software.starting_frame_rate(),
                                          m_clock.now())),
      m_hardware_state(config.hardware) {
    if (m_hardware_state == HardwareState::TryHardware && !m_parts.self_test)
        m_hardware_state = HardwareState::SoftwareOnly;
}

void VideoEncoder::run() {
    while (m_shared.running.load()) {
        const SteadyTime now = m_clock.now();
        if (now - m_adaptation.last_step >= ADAPTATION_PERIOD) adapt(now);
        std::optional<CapturedFrame> frame;
        const Received got = m_parts.frames.recv_until(wake_time(now), frame);
        if (got == Received::Closed) break;
        if (got == Received::TimedOut) {
            // A request held back by the one-second rule re-encodes the
            // current picture until it is served; a picture held back by the
            // pacing or skipped by the encoder goes out late: a capture paced
            // by changes may send nothing newer.
            if (!m_shared.keyframe_wanted.load() && !m_picture_unsent) continue;
        } else if (!convert(*frame)) {
            continue;
        } else {
            m_picture_unsent = true;
            m_card_holds_picture = false;
        }
        encode_if_allowed();
    }
    m_hardware.reset();
}

void VideoEncoder::adapt(SteadyTime now) {
    AdaptationInputs in;
    in.frames_encoded = m_shared.frames_encoded.load();
    in.frames_dropped = m_shared.frames_dropped.load();
    in.keyframe_requests = m_shared.keyframe_requests.load();
    in.processing_micros = m_shared.convert_micros.load() + m_shared.encode_micros.load();
    in.watched = m_shared.watched.load();
    in.frame_rate_cap = m_shared.frame_rate_cap.load();
    if (m_parts.quality) in.path = read_path(*m_parts.quality);
    const auto decision = adaptation_step(m_adaptation, in, now);
    if (!decision) return;
    m_bit_rate = decision->encoder_bit_rate;
    m_frame_rate = decision->encoder_frame_rate;
    if (m_hardware) m_hardware->set_bit_rate(m_bit_rate);
    m_parts.software.apply_rates(m_bit_rate, m_frame_rate);
    m_shared.frame_interval_micros.store(frame_interval_for(m_frame_rate));
    m_shared.bit_rate.store(decision->bit_rate);
    m_shared.frame_rate.store(decision->frame_rate);
}

bool VideoEncoder::convert(CapturedFrame& frame) {
    const SteadyTime started = m_clock.now();
    const auto [tw, th] = fitted_size(frame.width, frame.height, m_config.max_width, m_config.max_height);
    // A large picture's scale and conversion are split with a second thread,
    // started with the first such picture.
    if (!m_helper_tried && static_cast<std::uint64_t>(tw) * th >= HELPED_PIXELS && frame.format != PixelFormat::I420) {
        m_helper_tried = true;
        m_helper = ConvertHelper::start();
    }
    Result<void> converted = frame.format == PixelFormat::I420
                                 ? copy_i420(m_picture, frame.pixels, frame.width, frame.height, tw, th)
                                 : scale_to_i420(m_picture, frame.pixels, frame.width, frame.height, tw, th,
                                                 frame.format, m_helper.get());
    m_shared.convert_micros.fetch_add(micros_between(started, m_clock.now()));
    // The buffer goes back for the next capture, or is freed when the
    // return channel is full.
    m_parts.buffers.try_send(frame.pixels);
    return converted.has_value();
}

Duration VideoEncoder::pacing() const {
    const auto interval = std::chrono::microseconds(m_shared.frame_interval_micros.load());
    return std::chrono::duration_cast<Duration>(interval * 9 / 10);
}

SteadyTime VideoEncoder::wake_time(SteadyTime now) const {
    const SteadyTime latest = now + FRAME_WAIT;
    if (!m_picture_unsent || !m_last_attempt || !m_shared.watched.load()) return latest;
    return std::clamp(*m_last_attempt + pacing(), now, latest);
}

void VideoEncoder::encode_if_allowed() {
    if (m_picture.empty() || !m_shared.watched.load()) return;
    const SteadyTime now = m_clock.now();
    if (!m_shared.keyframe_wanted.load() && m_last_attempt && now - *m_last_attempt < pacing()) return;
    if (!m_parts.video.has_room()) {
        // An access unit made now would be lost with its frame number, and
        // the gap would send every watcher after a key frame. The picture
        // and any key-frame request wait, tried again a frame later.
        m_shared.frames_dropped.fetch_add(1);
        m_last_attempt = now;
        return;
    }
    if (!m_last_key_frame || now - *m_last_key_frame >= KEY_FRAME_SPACING) {
        if (m_shared.keyframe_wanted.exchange(false)) {
            m_parts.software.force_intra_frame();
            m_hardware_force_key = true;
        }
    }

    std::optional<std::pair<std::span<const std::uint8_t>, bool>> output;
    switch (m_hardware_state) {
    case HardwareState::Open:
        if (m_hardware->width() == m_picture.width && m_hardware->height() == m_picture.height) {
            output = encode_hardware(now);
            break;
        }
        m_hardware.reset();
        m_hardware_state = HardwareState::TryHardware;
        [[fallthrough]];
    case HardwareState::TryHardware:
        if (try_open_hardware()) output = encode_hardware(now);
        else output = encode_software();
        break;
    case HardwareState::SoftwareOnly:
    case HardwareState::HardwareOff:
        output = encode_software();
        break;
    }

    m_shared.encode_micros.fetch_add(micros_between(now, m_clock.now()));
    m_last_attempt = now;
    if (output) {
        m_picture_unsent = std::exchange(m_output_is_older, false);
        send(output->first, output->second, now);
    }
}

bool VideoEncoder::try_open_hardware() {
    auto tested =
        m_parts.self_test->start_encoder_self_test(m_picture.width, m_picture.height, m_frame_rate, m_bit_rate);
    if (tested) {
        auto opened = find_hardware_h264_encoder(*m_parts.self_test->backend(), m_picture.width, m_picture.height,
                                                 m_frame_rate, m_bit_rate, m_parts.clock);
        if (opened) {
            m_hardware = opened.release_value();
            m_hardware_state = HardwareState::Open;
            m_hardware_force_key = true;
            m_silent_calls = 0;
            return true;
        }
    }
    m_hardware_state = HardwareState::HardwareOff;
    return false;
}

void VideoEncoder::give_up_hardware() {
    m_hardware.reset();
    m_hardware_state = HardwareState::HardwareOff;
    m_parts.software.force_intra_frame();
}

std::optional<std::pair<std::span<const std::uint8_t>, bool>> VideoEncoder::encode_hardware(SteadyTime now) {
    // A byte budget of one second's worth keeps a hardware encoder that
    // overshoots from flooding the call.
    const double per_second = m_bit_rate / 8.0;
    const double elapsed =
        m_budget_refill ? std::chrono::duration<double>(now - *m_budget_refill).count() : 0.25;
    m_budget = std::min(per_second, m_budget + per_second * std::max(elapsed, 0.0));
    m_budget_refill = now;
    if (m_budget < 0 && !m_hardware_force_key) return std::nullopt;
    const bool force = std::exchange(m_hardware_force_key, false);
    auto encoded = m_hardware->encode(m_picture, force);
    if (!encoded) {
        give_up_hardware();
        return encode_software();
    }
    // A card still busy with an older picture leaves this one out: it stays
    // unsent and is given again, so that a screen that stops changing still
    // sends its last change. One taken but not out yet is asked for again.
    const bool taken = m_hardware->took_picture();
    if (taken) m_card_holds_picture = true;
    if (!taken && force) m_hardware_force_key = true;
    if (!encoded->has_value()) {
        if (++m_silent_calls >= HARDWARE_SILENCE_LIMIT) {
            give_up_hardware();
            return encode_software();
        }
        return std::nullopt;
    }
    m_silent_calls = 0;
    // Out of the card in order: the picture it held is this one when it
    // took nothing newer.
    m_output_is_older = !std::exchange(m_card_holds_picture, false);
    m_hardware_output = std::move((*encoded)->bytes);
    m_budget -= static_cast<double>(m_hardware_output.size());
    return std::pair{std::span<const std::uint8_t>(m_hardware_output), (*encoded)->key_frame};
}

std::optional<std::pair<std::span<const std::uint8_t>, bool>> VideoEncoder::encode_software() {
    auto encoded = m_parts.software.encode(m_picture, m_bit_rate, m_frame_rate);
    if (!encoded || *encoded == EncodedKind::Nothing) return std::nullopt;
    return std::pair{m_parts.software.output(), *encoded == EncodedKind::KeyPicture};
}

void VideoEncoder::send(std::span<const std::uint8_t> bytes, bool key_frame, SteadyTime now) {
    const std::uint32_t number = m_frame_number++;
    if (bytes.size() > MAX_ACCESS_UNIT_BYTES) {
        // Dropped before it becomes a packet; its number is used all the
        // same, so watchers see the gap and ask for a key frame.
        m_shared.frames_dropped.fetch_add(1);
        return;
    }
    m_shared.frames_encoded.fetch_add(1);
    m_shared.bytes_sent.fetch_add(bytes.size());
    if (key_frame) m_last_key_frame = now;
    auto packet = wire::build_video_packet(number, key_frame, m_config.camera, bytes);
    if (!m_parts.video.try_send(std::move(packet))) m_shared.frames_dropped.fetch_add(1);
}

Result<task::NamedThread> start_video_encoder(std::string name, EncoderParts parts, EncoderConfig config) {
    auto encoder = std::make_unique<VideoEncoder>(std::move(parts), config);
    return task::start_thread(std::move(name), task::DEFAULT_THREAD_STACK_BYTES,
                              [encoder = std::move(encoder)] { encoder->run(); });
}

}  // namespace tolvenar::video
