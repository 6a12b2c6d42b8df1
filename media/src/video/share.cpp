/*
 * Turns a request to share a screen or window into a set of running threads, and takes that set
 * down again. `start_screen_share` finds the source, starts a capture, then the encoder and, if
 * asked, the sound. The threads share two records: `VideoShared` holds the run flag, the frame
 * count and the pacing, and `CaptureControl` has a mutex that guards which capture is in place. A
 * start that fails halfway destroys the half-built share, so `stop` has to cope with members that
 * were never filled.
 */
#include "video/share.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "video/encoder_thread.h"
#include "video/h264_encoder.h"

namespace tolvenar::video {

namespace {

constexpr const char* SOURCE_GONE = "that screen or window is no longer available";
constexpr const char* CAPTURE_REFUSED =
    "The X server didn't let Tolvenar capture that screen or window. Try another one, or restart Tolvenar";
constexpr const char* FALLBACK_SILENT = "the window did not answer";
constexpr const char* PRIMARY_SILENT = "the capture did not answer";

// Rounds, then clears the lowest bit: 1367 gives 1366. A result of 0 is raised to 2. The clamp
// goes before the cast because converting an out-of-range double to an integer is undefined.
std::uint32_t even_side(double value) {
    const double clamped = std::clamp(std::round(value), 0.0, 4'294'967'295.0);
    const std::uint32_t even = static_cast<std::uint32_t>(clamped) & ~1u;
    return even < 3 ? 2 : even;
}

std::uint16_t to_u16(std::uint32_t value) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 65535)); }

// "vigia-captura": a primary capture that delivers nothing for 2.5 s is
// switched to the fallback, unless its window is minimised. The announced
// share stays as it is; the capture cap tells the encoder.
void run_watchdog(std::shared_ptr<VideoShared> shared, std::shared_ptr<detail::CaptureControl> control,
                  std::shared_ptr<CaptureBackend> backend, std::uint64_t kind, std::uint64_t id, CaptureEnds ends,
                  std::shared_ptr<ThreadClock> clock, std::shared_ptr<Signal> wake) {
    const SteadyTime end = clock->now() + WATCHDOG_LIMIT;
    for (;;) {
        if (shared->frames_captured.load() != 0 || !shared->running.load()) return;
        const SteadyTime now = clock->now();
        if (now >= end) break;
        std::unique_lock lock(wake->mutex);
        // Sleeps 50 ms at a time, since nothing signals `wake` for a new frame; the last sleep is
        // cut at `end`.
        wait_on(*clock, wake, lock, std::min(now + WATCHDOG_LOOK, end), [&] { return !shared->running.load(); });
    }
    if (is_window_kind(kind) && backend->window_minimised(id)) return;
    // Held until the switch is complete, so a `stop` that comes meanwhile waits and then takes out
    // whichever capture is in place.
    std::lock_guard lock(control->mutex);
    // `stop` clears `running` before it takes this lock. Without this second look a fallback could
    // be put in after `stop` had emptied the slot, and nothing would stop it. The frame count is
    // read again because a frame may have come during the minimised check.
    if (!shared->running.load() || shared->frames_captured.load() != 0) return;
    auto fallback = start_and_wait(
        [&](ReportSender report) { return backend->start_fallback(kind, id, ends, std::move(report)); }, clock,
        CAPTURE_START_WAIT, FALLBACK_SILENT);
    if (!fallback) return;  // the primary capture stays; the error is forgotten
    // The primary is stopped only once the fallback has reported that it runs, so a failed switch
    // leaves the share as it was.
    detail::Capture replaced = std::exchange(control->capture, detail::FallbackCapture{fallback.release_value()});
    if (auto* primary = std::get_if<detail::PrimaryCapture>(&replaced)) primary->thread.stop(*clock, CAPTURE_STOP_LIMIT);
    shared->frame_rate_cap.store(FALLBACK_FRAME_RATE);
    const std::uint64_t interval = shared->frame_interval_micros.load();
    // At 60 frames, 16'666 is raised to 50'000; an interval already longer than that stays, up to
    // one second.
    shared->frame_interval_micros.store(std::clamp<std::uint64_t>(interval, FALLBACK_MIN_INTERVAL_MICROS, 1'000'000));
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> share_output_size(std::uint32_t width, std::uint32_t height,
                                                          const ShareQuality& quality) {
    const double w = std::max<std::uint32_t>(width, 1), h = std::max<std::uint32_t>(height, 1);
    // The tighter side decides: 1920x1200 in 854x480 gives min(0.445, 0.4, 1) = 0.4, so 768x480.
    // The 1.0 keeps small sources from growing, and the minimum of 1 above keeps an empty source
    // from dividing by zero.
    const double scale = std::min({quality.max_width / w, quality.max_height / h, 1.0});
    return {even_side(scale * w), even_side(scale * h)};
}

ShareServices default_share_services() {
    return ShareServices{x11_capture_backend(), process_self_test_cache(), real_thread_clock(),
                         [](task::Sender<wire::PacketBytes> audio, std::uint8_t kind, bool include, std::uint32_t pid) {
                             return audio::start_system_audio(std::move(audio), kind, include, pid);
                         }};
}

void ScreenShare::request_keyframe() {
    m_shared->keyframe_wanted.store(true);
    m_shared->keyframe_requests.fetch_add(1);
}

bool ScreenShare::capture_ended() {
    std::unique_lock lock(m_control->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    if (std::holds_alternative<detail::TakenCapture>(m_control->capture)) return true;
    if (auto* primary = std::get_if<detail::PrimaryCapture>(&m_control->capture)) return primary->thread.ended();
    return std::get<detail::FallbackCapture>(m_control->capture).thread.ended();
}

ScreenShare::~ScreenShare() { stop(); }

void ScreenShare::stop() {
    if (!m_shared) return;
    // Comes first: the watchdog reads it under the capture's lock before it puts a fallback in, so
    // once the slot is emptied below it stays empty.
    m_shared->running.store(false);
    detail::Capture taken;
    {
        std::lock_guard lock(m_control->mutex);
        taken = std::exchange(m_control->capture, detail::TakenCapture{});
    }
    // Stopped after the lock is let go, so capture_ended never waits on it.
    if (auto* primary = std::get_if<detail::PrimaryCapture>(&taken)) primary->thread.stop(*m_clock, CAPTURE_STOP_LIMIT);
    if (auto* fallback = std::get_if<detail::FallbackCapture>(&taken))
        fallback->thread.stop(*m_clock, CAPTURE_STOP_LIMIT);
    // With `running` false this ends the watchdog's sleep at once. The join must come after the
    // lock is let go, since the watchdog may itself be waiting for it.
    if (m_watchdog_wake) m_watchdog_wake->notify();
    if (m_watchdog.joinable()) m_watchdog.join();
    // The encoder ends on `running` or on the last frame sender going.
    m_capture_ends.frames.wake_receiver();
    // The watchdog's copy went with its thread, so this drops the share's last senders. A capture
    // that outlived its stop limit can still hold one, which is why the wake and `running` are
    // needed as well.
    m_capture_ends = CaptureEnds{};
    if (m_video.joinable()) m_video.join();
    m_system_audio.reset();
    m_sound_warning.reset();
}

Result<std::unique_ptr<ScreenShare>> start_screen_share(const ShareRequest& request, const MediaOutlets& outlets,
                                                        const ShareServices& services) {
    CaptureBackend& backend = *services.capture;
    std::optional<CaptureSource> source;
    for (auto& s : backend.list_sources())
        if (s.kind == request.source_kind && s.id == request.source_id) source = std::move(s);
    if (!source) return fail(Error{SOURCE_GONE});
    // Refused before the index is used and before a thread starts: with four presets, 4 is the
    // first bad value.
    if (request.quality >= SHARE_QUALITIES.size()) return fail(Error{"calidad no válida"});
    const ShareQuality& preset = SHARE_QUALITIES[request.quality];
    const auto [out_w, out_h] = share_output_size(source->width, source->height, preset);
    const std::uint64_t kind = request.source_kind, id = request.source_id;

    std::unique_ptr<ScreenShare> share(new ScreenShare());
    share->m_clock = services.clock;
    share->m_shared = std::make_shared<VideoShared>();
    share->m_control = std::make_shared<detail::CaptureControl>();
    VideoShared& shared = *share->m_shared;
    shared.frame_interval_micros.store(frame_interval_for(preset.frame_rate));
    SourceChannels channels = make_source_channels(share->m_shared, services.clock);
    share->m_capture_ends = channels.capture;

    // The primary capture: each attempt in turn, each given a bounded time
    // to say it runs; a screen that is no longer there gets none.
    std::optional<CaptureThread> primary;
    if (is_window_kind(kind) || backend.source_rect(kind, id)) {
        for (const PrimarySettings& settings : backend.primary_attempts()) {
            auto started = start_and_wait(
                [&](ReportSender report) {
                    return backend.start_primary(kind, id, settings, channels.capture, std::move(report));
                },
                services.clock, CAPTURE_START_WAIT, PRIMARY_SILENT);
            if (started) {
                primary = started.release_value();
                break;
            }
        }
    }
    std::uint32_t frame_rate = preset.frame_rate;
    if (primary) {
        share->m_control->capture = detail::PrimaryCapture{std::move(*primary)};
    } else {
        auto fallback = start_and_wait(
            [&](ReportSender report) { return backend.start_fallback(kind, id, channels.capture, std::move(report)); },
            services.clock, CAPTURE_START_WAIT, FALLBACK_SILENT);
        // The rectangle is asked for again to choose the text: a source that still has one was
        // refused, one without has gone.
        if (!fallback) return fail(Error{backend.source_rect(kind, id) ? CAPTURE_REFUSED : SOURCE_GONE});
        share->m_control->capture = detail::FallbackCapture{fallback.release_value()};
        frame_rate = FALLBACK_FRAME_RATE;
    }
    shared.frame_interval_micros.store(frame_interval_for(frame_rate));

    // Only a primary has something to fall back on. The slot is read without its lock because no
    // other thread knows of it yet.
    if (std::holds_alternative<detail::PrimaryCapture>(share->m_control->capture)) {
        share->m_watchdog_wake = std::make_shared<Signal>();
        auto started = task::start_thread(
            "vigia-captura", task::DEFAULT_THREAD_STACK_BYTES,
            [shared = share->m_shared, cell = share->m_control, backend = services.capture, kind, id,
             ends = channels.capture, clock = services.clock, wake = share->m_watchdog_wake]() mutable {
                run_watchdog(shared, cell, backend, kind, id, std::move(ends), clock, wake);
            });
        if (started) share->m_watchdog = started.release_value();  // a failure to start it is ignored
    }
    if (request.hardware_video != 0 && services.self_test)
        services.self_test->prepare_encoder_self_test(out_w, out_h, frame_rate, preset.bit_rate);

    auto software = SoftwareEncoder::create(
        frame_rate, preset.bit_rate, request.quality == FAST_QUALITY ? EncoderUsage::Camera : EncoderUsage::Screen);
    // From here on a failure comes with a capture already running; `share` goes out of scope and
    // its destructor stops it.
    if (!software) return fail(software.release_error());
    shared.bit_rate.store(software->starting_bit_rate());
    shared.frame_rate.store(software->starting_frame_rate());
    shared.frame_interval_micros.store(frame_interval_for(software->starting_frame_rate()));

    EncoderParts parts{software.release_value(), std::move(channels.frames), std::move(channels.buffers),
                       share->m_shared, outlets.video, outlets.path_quality, services.clock, services.self_test};
    EncoderConfig config{preset.max_width, preset.max_height, false,
                         request.hardware_video != 0 ? HardwareState::TryHardware : HardwareState::SoftwareOnly};
    auto video = start_video_encoder("video", std::move(parts), config);
    if (!video) return fail(video.release_error());
    share->m_video = video.release_value();
    channels.capture = CaptureEnds{};

    if (request.share_sound == 1 && services.start_sound) {
        // A window of another program shares that program's sound only; the
        // rest shares everything but this program.
        std::optional<std::uint32_t> owner;
        if (is_window_kind(kind)) owner = backend.window_process(id);
        // False for a screen, for an unknown owner and for a window of this program; these share
        // everything but this program.
        const bool include = owner && *owner != static_cast<std::uint32_t>(getpid());
        auto sound = services.start_sound(outlets.audio, wire::AUDIO_KIND_SCREEN_SOUND, include, include ? *owner : 0);
        // A second try only for the wide case. A failed window sound is not widened, as that would
        // send the sound of programs the user did not choose.
        if (!sound && !include) sound = services.start_sound(outlets.audio, wire::AUDIO_KIND_SCREEN_SOUND, false, 0);
        if (sound) share->m_system_audio.emplace(sound.release_value());
        else share->m_sound_warning = sound.error().text;
    }
    // The audio flag tells whether the sound really started, not whether it was asked for.
    share->m_info = wire::ShareInfo{to_u16(out_w), to_u16(out_h), static_cast<std::uint8_t>(frame_rate),
                                    share->m_system_audio.has_value()};
    return share;
}

}  // namespace tolvenar::video
