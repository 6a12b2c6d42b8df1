// Received video, thread "decodificador": one decoder per sending member
// and stream (screen or camera), key-frame requests when a stream cannot
// be decoded, and each decoded picture handed as RGBA to a sink the
// application provides. Streams idle for 10 s lose their decoder.
#pragma once

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "protocol/facts.h"
#include "result/result.h"
#include "task/channel.h"
#include "task/named_thread.h"
#include "video/h264_decoder.h"
#include "video/thread_clock.h"
#include "wire/guest_message.h"
#include "wire/media_packet.h"

namespace tolvenar::video {

inline constexpr Duration STREAM_IDLE_LIMIT = std::chrono::seconds(10);
// A screen and a camera for each place of the largest room: a host that
// names more streams than that gets no decoder for them.
inline constexpr std::size_t MAX_VIDEO_STREAMS = 2 * protocol::LARGE_ROOM_CAPACITY;
// The same for a room of `capacity` places.
constexpr std::size_t video_streams_for(std::size_t capacity) {
    return 2 * std::min(capacity, protocol::LARGE_ROOM_CAPACITY);
}

// A member's screen and camera are two streams.
struct StreamKey {
    std::uint16_t slot = 0;
    bool camera = false;
    auto operator<=>(const StreamKey&) const = default;
};

struct VideoFrame {
    std::vector<std::uint8_t> rgba;  // R, G, B, A; rows packed
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Where decoded pictures go: the application keeps the newest of each
// stream and asks for a repaint. Called on the receive thread.
class VideoFrameSink {
public:
    virtual ~VideoFrameSink() = default;
    virtual void deliver(StreamKey key, VideoFrame frame) = 0;
};

// One stream's decoder.
class StreamDecoder {
public:
    virtual ~StreamDecoder() = default;
    virtual DecodeStatus decode(std::span<const std::uint8_t> access_unit, DecodedPicture& picture) = 0;
};
using DecoderFactory = std::function<Result<std::unique_ptr<StreamDecoder>>(StreamKey)>;
// OpenH264 for every stream.
DecoderFactory openh264_decoders();

struct ReceiverStats {
    std::atomic<std::uint64_t> packets{0};           // within the size limits
    std::atomic<std::uint64_t> frames_decoded{0};
    std::atomic<std::uint64_t> frames_dropped{0};    // pictures refused as too large
    std::atomic<std::uint64_t> decode_failures{0};
    std::atomic<std::uint64_t> keyframe_requests{0};  // requests sent
    std::atomic<std::uint64_t> skipped_packets{0};   // of streams whose decoder could not be made
    std::atomic<std::uint64_t> refused_packets{0};   // of streams past the stream limit
    std::atomic<std::uint64_t> decoders_made{0};
    std::atomic<std::uint64_t> most_streams{0};      // the most streams held at once
};

struct ReceiverOptions {
    DecoderFactory make_decoder = openh264_decoders();
    std::shared_ptr<ThreadClock> clock = real_thread_clock();
    std::shared_ptr<ReceiverStats> stats = std::make_shared<ReceiverStats>();
    std::size_t max_streams = MAX_VIDEO_STREAMS;
    // Where the one line about a stream without decoder goes (standard error when empty).
    std::function<void(const std::string&)> log;
};

// The receive thread's state; the thread feeds it packets and timeouts.
class RoomVideoReceiver {
public:
    RoomVideoReceiver(VideoFrameSink& sink, task::Sender<wire::GuestMessage> commands, ReceiverOptions options);

    void handle_packet(std::span<const std::uint8_t> packet, SteadyTime now);
    // Drops every stream whose last packet is STREAM_IDLE_LIMIT old.
    void sweep(SteadyTime now);
    // When the next stream falls idle, if any stream is kept.
    std::optional<SteadyTime> next_idle() const;
    std::size_t streams() const { return m_streams.size(); }
    const ReceiverStats& stats() const { return *m_options.stats; }

private:
    struct Stream {
        std::unique_ptr<StreamDecoder> decoder;
        SteadyTime last_packet_at;
        std::optional<std::uint32_t> expected_frame;
        bool needs_key_frame = true;
        std::optional<SteadyTime> key_frame_asked_at;
    };
    void ask_for_key_frame(Stream& stream, StreamKey key, SteadyTime now);

    VideoFrameSink& m_sink;
    task::Sender<wire::GuestMessage> m_commands;
    ReceiverOptions m_options;
    std::map<StreamKey, Stream> m_streams;
    std::set<StreamKey> m_reported;  // streams whose missing decoder was logged
};

// The body of "decodificador": returns once the video channel is closed.
void run_room_video_thread(VideoFrameSink& sink, task::Sender<wire::GuestMessage> commands,
                           task::Receiver<wire::PacketBytes> video, ReceiverOptions options = {});

// Starts "decodificador" on a 2 MiB stack.
Result<task::NamedThread> start_room_video_thread(std::shared_ptr<VideoFrameSink> sink,
                                                  task::Sender<wire::GuestMessage> commands,
                                                  task::Receiver<wire::PacketBytes> video,
                                                  ReceiverOptions options = {});

}  // namespace tolvenar::video
