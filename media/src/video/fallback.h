// The fallback capture's loop, apart from how it grabs: its first grab and
// report, a fixed pace with a 50 ms floor (500 ms while nobody watches),
// no grab while the encoder still holds a picture, and its end when the
// source goes or the encoder side is gone.
#pragma once

#include <cstdint>
#include <vector>

#include "result/result.h"
#include "video/capture.h"

namespace tolvenar::video {

inline constexpr Duration FALLBACK_FLOOR = std::chrono::milliseconds(50);

class FallbackGrabber {
public:
    virtual ~FallbackGrabber() = default;
    // Fills `buffer` with the source's picture (BGRA, even sizes) or says why not.
    virtual Result<CapturedFrame> grab(std::vector<std::uint8_t> buffer) = 0;
    // For a window: whether it still exists and whether it is minimised.
    virtual bool window_gone() = 0;
    virtual bool window_minimised() = 0;
    // Whether the source still has a place on the screen at all.
    virtual bool source_exists() = 0;
    virtual bool is_window() const = 0;
};

// The body of "captura-gdi". Reports once after the first grab; ends when
// asked to stop, when the source goes, or when the encoder side is gone.
void run_fallback_loop(FallbackGrabber& grabber, CaptureEnds& ends, CaptureFlags& flags, ReportSender& report,
                       ThreadClock& clock);

// The pace while watched: the frame interval, but never under the floor.
Duration fallback_spacing(const VideoShared& shared);

}  // namespace tolvenar::video
