/*
 * Copies a source's shared counters into a plain record, turns a frame rate into a capture
 * interval, and wires the two channels between a capture and its encoder. Pictures travel one way
 * and emptied pixel buffers the other, so their memory can be reused. Both channels run on the
 * same clock.
 */
#include "video/records.h"

#include <algorithm>

namespace tolvenar::video {

// Each field is loaded on its own, so a snapshot taken while the source runs can mix slightly
// different moments.
VideoStatsSnapshot snapshot_of(const VideoShared& shared) {
    VideoStatsSnapshot s;
    s.frames_captured = shared.frames_captured.load();
    s.frames_encoded = shared.frames_encoded.load();
    s.bytes_sent = shared.bytes_sent.load();
    s.convert_micros = shared.convert_micros.load();
    s.encode_micros = shared.encode_micros.load();
    s.frames_dropped = shared.frames_dropped.load();
    s.bit_rate = shared.bit_rate.load();
    s.frame_rate = shared.frame_rate.load();
    return s;
}

std::uint64_t frame_interval_for(std::uint32_t frame_rate) {
    const std::uint64_t rate = std::max<std::uint32_t>(frame_rate, 1);
    // A rate of 30 gives 33,333; 2,000 gives 500, which is raised to 1,000.
    return std::clamp<std::uint64_t>(1'000'000 / rate, 1'000, 1'000'000);
}

std::vector<std::uint8_t> CaptureEnds::take_buffer() {
    if (buffers) {
        if (auto returned = buffers->try_recv()) {
            // Clearing keeps the vector's capacity, so refilling it to the same size needs no
            // allocation.
            returned->clear();
            return std::move(*returned);
        }
    }
    return {};
}

SourceChannels make_source_channels(std::shared_ptr<VideoShared> shared, std::shared_ptr<ThreadClock> clock) {
    auto [frame_tx, frame_rx] = make_thread_channel<CapturedFrame>(FRAME_CHANNEL_CAPACITY, clock);
    auto [buffer_tx, buffer_rx] = make_thread_channel<std::vector<std::uint8_t>>(BUFFER_RETURN_CAPACITY, clock);
    SourceChannels channels;
    channels.capture.frames = std::move(frame_tx);
    channels.capture.buffers = std::make_shared<BufferReceiver>(std::move(buffer_rx));
    channels.capture.shared = std::move(shared);
    channels.frames = std::move(frame_rx);
    channels.buffers = std::move(buffer_tx);
    return channels;
}

}  // namespace tolvenar::video
