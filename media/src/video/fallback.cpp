/*
 * Captures a source by grabbing it again and again on the calling thread. One grab up front
 * decides the start report, and its picture waits in `pending` so that the first tick can send it
 * without a second grab. After that a timed loop grabs and offers pictures to `ends.frames`,
 * reading the shared atomics anew, so a changed pace counts from the next tick that is set.
 */
#include "video/fallback.h"

#include <algorithm>

namespace tolvenar::video {

Duration fallback_spacing(const VideoShared& shared) {
    if (!shared.watched.load()) return std::chrono::microseconds(UNWATCHED_INTERVAL_MICROS);
    const auto interval = std::chrono::microseconds(shared.frame_interval_micros.load());
    // A 16,667 µs frame interval is raised to 50 ms, while 100,000 µs stays as it is.
    return std::max<Duration>(interval, FALLBACK_FLOOR);
}

void run_fallback_loop(FallbackGrabber& grabber, CaptureEnds& ends, CaptureFlags& flags, ReportSender& report,
                       ThreadClock& clock) {
    auto first = grabber.grab({});
    if (!first) {
        StartReport failed = first.error().text;
        report.try_send(failed);
        return;
    }
    StartReport ok;
    report.try_send(ok);
    report.reset();
    std::optional<CapturedFrame> pending = first.release_value();
    SteadyTime next_tick = clock.now();
    const VideoShared& shared = *ends.shared;
    for (;;) {
        if (flags.stop.load() || !shared.running.load()) break;
        const SteadyTime now = clock.now();
        if (now < next_tick) {
            // Short sleeps keep a stop answered within the floor.
            std::unique_lock lock(flags.wake->mutex);
            const SteadyTime until = std::min(next_tick, now + FALLBACK_FLOOR);
            wait_on(clock, flags.wake, lock, until, [&] { return flags.stop.load(); });
            continue;
        }
        // Counted from now and set before the checks below, so a slow grab brings no burst and
        // every `continue` still waits a full tick.
        next_tick = now + fallback_spacing(shared);
        if (ends.frames.full()) continue;
        if (!pending) {
            if (grabber.is_window()) {
                if (grabber.window_gone()) break;
                // A minimised window only skips this tick, so capture goes on once it is restored.
                if (grabber.window_minimised()) continue;
            }
            auto grabbed = grabber.grab(ends.take_buffer());
            if (!grabbed) {
                if (grabber.source_exists()) continue;
                break;
            }
            pending = grabbed.release_value();
        }
        ends.shared->frames_captured.fetch_add(1);
        const TrySend sent = ends.frames.try_send(*pending);
        pending.reset();
        if (sent == TrySend::Closed) break;
    }
}

}  // namespace tolvenar::video
