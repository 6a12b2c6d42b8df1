/*
 * Turns relayed video packets into RGBA pictures on one thread. run_room_video_thread sleeps until
 * a packet comes or the next stream falls idle, then calls handle_packet or sweep. A packet finds
 * or creates its stream's decoder, passes the frame-number check, is decoded and goes to the sink.
 * The stream map has no lock, so a receiver belongs to a single thread; only the statistics are
 * atomic.
 */
#include "video/receiver.h"

#include <cstdio>

#include "video/keyframe.h"
#include "video/thread_channel.h"

namespace tolvenar::video {

namespace {

class OpenH264StreamDecoder final : public StreamDecoder {
public:
    explicit OpenH264StreamDecoder(SoftwareDecoder decoder) : m_decoder(std::move(decoder)) {}
    DecodeStatus decode(std::span<const std::uint8_t> access_unit, DecodedPicture& picture) override {
        return m_decoder.decode(access_unit, picture);
    }

private:
    SoftwareDecoder m_decoder;
};

// Counts the requests that go out; the throttle takes any non-blocking sender.
struct CountingSender {
    // Both are references, so a sender must not outlive the receiver that builds it;
    // ask_for_key_frame makes one per call.
    task::Sender<wire::GuestMessage>& commands;
    ReceiverStats& stats;
    bool try_send(wire::GuestMessage message) {
        // Counted before the send, so a request lost to a full channel counts too.
        stats.keyframe_requests.fetch_add(1);
        return commands.try_send(std::move(message)).has_value();
    }
};

}  // namespace

// Each call of the factory makes a fresh decoder, since H.264 decoding carries state from frame to
// frame and streams cannot share one. A creation error is passed on for handle_packet to report.
DecoderFactory openh264_decoders() {
    return [](StreamKey) -> Result<std::unique_ptr<StreamDecoder>> {
        auto decoder = SoftwareDecoder::create();
        if (!decoder) return fail(decoder.release_error());
        return std::unique_ptr<StreamDecoder>(std::make_unique<OpenH264StreamDecoder>(decoder.release_value()));
    };
}

// The sink is kept by reference and must outlive the receiver. An empty log is replaced here
// because calling an empty std::function throws.
RoomVideoReceiver::RoomVideoReceiver(VideoFrameSink& sink, task::Sender<wire::GuestMessage> commands,
                                     ReceiverOptions options)
    : m_sink(sink), m_commands(std::move(commands)), m_options(std::move(options)) {
    if (!m_options.log) m_options.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

// The request names only the slot, while the one-second spacing is kept per stream: a member's
// screen and camera can each ask within the same second.
void RoomVideoReceiver::ask_for_key_frame(Stream& stream, StreamKey key, SteadyTime now) {
    CountingSender sender{m_commands, *m_options.stats};
    request_keyframe_throttled(stream.key_frame_asked_at, now, sender, key.slot);
}

// Every early return leaves the sink untouched. Idle streams go first, then the stream is found or
// made, and only then are frame numbers and decoding looked at.
void RoomVideoReceiver::handle_packet(std::span<const std::uint8_t> packet, SteadyTime now) {
    if (packet.size() < wire::MIN_RELAYED_VIDEO_BYTES || packet.size() > wire::MAX_RELAYED_VIDEO_BYTES) return;
    const auto header = wire::read_video_header(packet);
    if (!header) return;
    m_options.stats->packets.fetch_add(1);
    const StreamKey key{header->slot, header->camera()};
    // Dropping idle streams before the limit check frees their places for this packet. The
    // packet's own stream is spared, so it keeps its decoder even after a long gap, unless a sweep
    // came first.
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        if (it->first != key && now - it->second.last_packet_at >= STREAM_IDLE_LIMIT) it = m_streams.erase(it);
        else ++it;
    }
    auto found = m_streams.find(key);
    if (found == m_streams.end()) {
        // Past the limit nothing is made for it until another stream goes idle.
        if (m_streams.size() >= m_options.max_streams) {
            m_options.stats->refused_packets.fetch_add(1);
            return;
        }
        // A failure stores no stream, so the next packet of the same key tries the factory again;
        // only the log line is held back.
        auto decoder = m_options.make_decoder(key);
        if (!decoder) {
            // One stream without a decoder costs only that stream; the
            // streams already told about are bounded as the streams are.
            if (m_reported.size() < m_options.max_streams && m_reported.insert(key).second)
                m_options.log("decodificador: sin decodificador para la ranura " + std::to_string(key.slot) +
                              (key.camera ? " (cámara)" : " (pantalla)") + ": " + decoder.error().text);
            m_options.stats->skipped_packets.fetch_add(1);
            return;
        }
        // Forgetting the report lets a later failure of this stream be logged anew.
        m_reported.erase(key);
        // No expected number yet, so the first packet is never taken for a gap; needing a key
        // frame from the start makes a first P frame ask at once.
        found = m_streams.emplace(key, Stream{decoder.release_value(), now, std::nullopt, true, std::nullopt}).first;
        m_options.stats->decoders_made.fetch_add(1);
        // Load and store are two steps, so the maximum is exact only while a single thread writes
        // these statistics.
        if (m_streams.size() > m_options.stats->most_streams.load())
            m_options.stats->most_streams.store(m_streams.size());
    }
    Stream& stream = found->second;
    stream.last_packet_at = now;
    // After frames 1 and 3 the flag is set, as 2 was expected. Frame 4 then matches, yet the flag
    // stays: P frames build on the lost one until a key frame comes.
    if (stream.expected_frame && *stream.expected_frame != header->frame) stream.needs_key_frame = true;
    // Moves on even when the packet is dropped below, so one loss is not seen as a new gap at each
    // packet.
    stream.expected_frame = header->frame + 1;
    if (!header->key_frame() && stream.needs_key_frame) {
        ask_for_key_frame(stream, key, now);
        return;
    }
    // Cleared before decoding; a key frame that fails to decode sets it again below.
    if (header->key_frame()) stream.needs_key_frame = false;

    DecodedPicture picture;
    switch (stream.decoder->decode(wire::video_payload(packet), picture)) {
    case DecodeStatus::Failed:
        m_options.stats->decode_failures.fetch_add(1);
        stream.needs_key_frame = true;
        ask_for_key_frame(stream, key, now);
        return;
    case DecodeStatus::TooLarge:
        // Refused before anything was allocated for it; asking again would
        // only bring the same picture back.
        m_options.stats->frames_dropped.fetch_add(1);
        return;
    case DecodeStatus::NoPicture:
        return;
    case DecodeStatus::Picture:
        break;
    }
    // A factory may supply any StreamDecoder, so the size is checked here too, before the RGBA
    // buffer is filled.
    if (picture.width > MAX_DECODED_SIDE || picture.height > MAX_DECODED_SIDE) {
        m_options.stats->frames_dropped.fetch_add(1);
        return;
    }
    VideoFrame frame;
    picture_to_rgba(picture, frame.rgba);
    frame.width = picture.width;
    frame.height = picture.height;
    m_options.stats->frames_decoded.fetch_add(1);
    m_sink.deliver(key, std::move(frame));
}

// The test is >=, matching next_idle: a thread woken exactly at the deadline drops the stream
// instead of waking again for the same moment.
void RoomVideoReceiver::sweep(SteadyTime now) {
    std::erase_if(m_streams, [&](const auto& entry) { return now - entry.second.last_packet_at >= STREAM_IDLE_LIMIT; });
}

// The map is ordered by key, not by time, so every stream is looked at.
std::optional<SteadyTime> RoomVideoReceiver::next_idle() const {
    std::optional<SteadyTime> earliest;
    for (const auto& [key, stream] : m_streams) {
        const SteadyTime idle = stream.last_packet_at + STREAM_IDLE_LIMIT;
        if (!earliest || idle < *earliest) earliest = idle;
    }
    return earliest;
}

void run_room_video_thread(VideoFrameSink& sink, task::Sender<wire::GuestMessage> commands,
                           task::Receiver<wire::PacketBytes> video, ReceiverOptions options) {
    // Copied before options is moved into the receiver; the loop still needs the clock.
    auto clock = options.clock;
    RoomVideoReceiver receiver(sink, std::move(commands), std::move(options));
    for (;;) {
        // Asleep while nothing comes, awake for the next idle stream (and
        // at least hourly, which keeps the deadline a sane number).
        const SteadyTime deadline = receiver.next_idle().value_or(clock->now() + std::chrono::hours(1));
        std::optional<wire::PacketBytes> packet;
        const Received got = recv_blocking(video, *clock, deadline, packet);
        if (got == Received::Closed) return;
        // Read after the wait, which may have lasted up to an hour; an older time would misdate
        // the packet and the idle check.
        const SteadyTime now = clock->now();
        if (got == Received::TimedOut) {
            receiver.sweep(now);
            continue;
        }
        receiver.handle_packet(**packet, now);
    }
}

Result<task::NamedThread> start_room_video_thread(std::shared_ptr<VideoFrameSink> sink,
                                                  task::Sender<wire::GuestMessage> commands,
                                                  task::Receiver<wire::PacketBytes> video, ReceiverOptions options) {
    // The closure owns the shared sink, so the reference handed to the loop stays valid until it
    // returns. It is mutable because the channel ends and options are moved out of it.
    return task::start_thread("decodificador", task::DEFAULT_THREAD_STACK_BYTES,
                              [sink = std::move(sink), commands = std::move(commands), video = std::move(video),
                               options = std::move(options)]() mutable {
                                  run_room_video_thread(*sink, std::move(commands), std::move(video), std::move(options));
                              });
}

}  // namespace tolvenar::video
