// The records every piece of an outgoing video source shares: the counters
// and flags of `VideoShared`, captured pictures, and the two channels that
// carry them to the encoder thread and their buffers back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "video/i420.h"
#include "video/thread_channel.h"

namespace tolvenar::video {

// A capture never queues behind a busy encoder: one picture in flight, and
// two emptied buffers on their way back for reuse.
inline constexpr std::size_t FRAME_CHANNEL_CAPACITY = 1;
inline constexpr std::size_t BUFFER_RETURN_CAPACITY = 2;

inline constexpr std::uint64_t DEFAULT_FRAME_INTERVAL_MICROS = 33'333;
// With nobody watching, a capture passes at most one picture this often.
inline constexpr std::uint64_t UNWATCHED_INTERVAL_MICROS = 500'000;

// Counters are atomic additions, flags single writes; keyframe_wanted is
// taken with an exchange by the encoder.
struct VideoShared {
    std::atomic<std::uint64_t> frames_captured{0};
    std::atomic<std::uint64_t> frames_encoded{0};
    std::atomic<std::uint64_t> bytes_sent{0};
    std::atomic<std::uint64_t> convert_micros{0};
    std::atomic<std::uint64_t> encode_micros{0};
    std::atomic<std::uint64_t> frames_dropped{0};
    std::atomic<std::uint64_t> keyframe_requests{0};
    std::atomic<std::uint64_t> frame_interval_micros{DEFAULT_FRAME_INTERVAL_MICROS};
    std::atomic<std::uint32_t> bit_rate{0};
    std::atomic<std::uint32_t> frame_rate{0};
    std::atomic<std::uint32_t> frame_rate_cap{0};  // 0: none
    std::atomic<bool> running{true};
    std::atomic<bool> watched{false};
    std::atomic<bool> keyframe_wanted{true};  // the first picture is a key frame
};

struct VideoStatsSnapshot {
    std::uint64_t frames_captured = 0;
    std::uint64_t frames_encoded = 0;
    std::uint64_t bytes_sent = 0;
    std::uint64_t convert_micros = 0;
    std::uint64_t encode_micros = 0;
    std::uint64_t frames_dropped = 0;
    std::uint32_t bit_rate = 0;
    std::uint32_t frame_rate = 0;
};
VideoStatsSnapshot snapshot_of(const VideoShared& shared);

// 1/fps seconds in whole microseconds, within 1,000 … 1,000,000; a rate of
// 0 counts as 1.
std::uint64_t frame_interval_for(std::uint32_t frame_rate);

struct CapturedFrame {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PixelFormat::Bgra;
};

using FrameSender = ThreadSender<CapturedFrame>;
using FrameReceiver = ThreadReceiver<CapturedFrame>;
using BufferSender = ThreadSender<std::vector<std::uint8_t>>;
using BufferReceiver = ThreadReceiver<std::vector<std::uint8_t>>;

// What a capture thread holds: the frame sender, the returned buffers
// (shared while the watchdog switches captures) and the source's record.
struct CaptureEnds {
    FrameSender frames;
    std::shared_ptr<BufferReceiver> buffers;
    std::shared_ptr<VideoShared> shared;

    // A returned buffer, emptied, or a new one.
    std::vector<std::uint8_t> take_buffer();
};

// Both channels of one source, as its starter makes them.
struct SourceChannels {
    CaptureEnds capture;
    FrameReceiver frames;
    BufferSender buffers;
};
SourceChannels make_source_channels(std::shared_ptr<VideoShared> shared, std::shared_ptr<ThreadClock> clock);

}  // namespace tolvenar::video
