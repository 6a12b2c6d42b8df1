/*
 * Checks the receive path with real encoded streams, from waiting for a key frame to dropping idle
 * decoders. Most tests build packets with stream_units and packet, then feed them through a Rig at
 * chosen times, without a thread or a clock. What comes out is read from the recorded pictures,
 * the queued requests, the log and the statistics. The last test runs the real thread on a manual
 * clock and uses CountedDecoders to see when a decoder is made and destroyed.
 */
#include "video/receiver.h"

#include <gtest/gtest.h>

#include <future>

#include "video/h264_encoder.h"
#include "video/pattern.h"

namespace tolvenar::video {
namespace {

using namespace std::chrono_literals;

// Access units of a real stream: the first a key frame, then P frames.
std::vector<std::vector<std::uint8_t>> stream_units(int count, std::uint32_t w = 64, std::uint32_t h = 64) {
    auto encoder = SoftwareEncoder::create(30, 500'000, EncoderUsage::Camera).release_value();
    I420Frame frame;
    (void)scale_to_i420(frame, make_pattern_picture(w, h), w, h, w, h, PixelFormat::Bgra);
    std::vector<std::vector<std::uint8_t>> units;
    // The same picture is encoded over and over; rounds that yield nothing are not stored, so the
    // index of a unit is its place in the stream.
    while (static_cast<int>(units.size()) < count) {
        auto kind = encoder.encode(frame, 500'000, 30);
        if (kind && *kind != EncodedKind::Nothing) units.emplace_back(encoder.output().begin(), encoder.output().end());
    }
    return units;
}

// As the host relays it: slot stamped.
std::vector<std::uint8_t> packet(std::uint16_t slot, std::uint32_t frame, bool key, bool camera,
                                 const std::vector<std::uint8_t>& unit) {
    // Both results are used unchecked, so the unit must be one the builder accepts.
    auto built = wire::build_video_packet(frame, key, camera, unit);
    auto stamped = wire::stamp_packet_slot(*built, wire::VIDEO_SLOT_OFFSET, slot);
    return *stamped;
}

// Keeps key and size in order of delivery and lets the pixels go; sizes are enough to tell test
// streams apart.
struct Recording final : VideoFrameSink {
    std::vector<std::pair<StreamKey, std::pair<std::uint32_t, std::uint32_t>>> frames;
    void deliver(StreamKey key, VideoFrame frame) override {
        frames.emplace_back(key, std::pair{frame.width, frame.height});
    }
};

// A receiver with everything it talks to. It holds a reference to the sink, and the log closure
// holds this Rig's address, so a Rig must stay where it was built; the receiver is declared after
// both and destroyed before them.
struct Rig {
    Recording sink;
    task::Sender<wire::GuestMessage> commands_tx;
    task::Receiver<wire::GuestMessage> commands_rx;
    std::vector<std::string> log;
    std::unique_ptr<RoomVideoReceiver> receiver;
    SteadyTime now = SteadyTime(50h);

    explicit Rig(DecoderFactory factory = openh264_decoders()) {
        std::tie(commands_tx, commands_rx) = task::make_channel<wire::GuestMessage>(64);
        ReceiverOptions options;
        options.make_decoder = std::move(factory);
        options.log = [this](const std::string& line) { log.push_back(line); };
        receiver = std::make_unique<RoomVideoReceiver>(sink, commands_tx, std::move(options));
    }
    // Calls the receiver directly on the test's thread, so its effects are there on return.
    void at(Duration since_start, const std::vector<std::uint8_t>& p) {
        receiver->handle_packet(p, SteadyTime(50h) + since_start);
    }
    // The slots of the key-frame requests sent so far.
    std::vector<std::uint16_t> requests() {
        // Reading empties the channel: a second call returns only requests made since the first.
        std::vector<std::uint16_t> out;
        while (auto m = commands_rx.try_recv())
            if (auto* r = std::get_if<wire::guest::RequestKeyframe>(&*m)) out.push_back(r->sharer);
        return out;
    }
};

// Frame numbers run on without a gap, so the missing key frame alone holds the packets back. The
// request at 1000 ms passes because exactly one second is no longer under the spacing; 1500 ms is
// only 500 ms after it, and 2100 ms is 1100 ms after it.
TEST(Receiver, BeforeTheFirstKeyFrameEverythingIsDroppedWithARequestASecond) {
    const auto units = stream_units(8);
    Rig rig;
    const Duration times[] = {0ms, 500ms, 900ms, 1000ms, 1500ms, 2100ms};
    for (std::uint32_t i = 0; i < std::size(times); ++i) rig.at(times[i], packet(3, i + 1, false, false, units[i + 1]));
    EXPECT_TRUE(rig.sink.frames.empty());
    EXPECT_EQ(rig.requests(), (std::vector<std::uint16_t>{3, 3, 3}));  // at 0, 1.0 and 2.1 s
    rig.at(2200ms, packet(3, 7, true, false, units[0]));
    ASSERT_EQ(rig.sink.frames.size(), 1u);
    EXPECT_EQ(rig.sink.frames[0].first, (StreamKey{3, false}));
    EXPECT_EQ(rig.sink.frames[0].second, (std::pair<std::uint32_t, std::uint32_t>{64, 64}));
}

// Screen and camera share slot 2 but start at frames 5 and 0, since any first number is accepted.
// Their widths, 64 and 96, tell the pictures apart.
TEST(Receiver, AGapMakesOnlyThatStreamWaitForAKeyFrame) {
    const auto screen = stream_units(6);
    const auto camera = stream_units(6, 96, 64);
    Rig rig;
    rig.at(0ms, packet(2, 5, true, false, screen[0]));
    rig.at(0ms, packet(2, 0, true, true, camera[0]));
    rig.at(30ms, packet(2, 6, false, false, screen[1]));
    rig.at(30ms, packet(2, 1, false, true, camera[1]));
    EXPECT_EQ(rig.sink.frames.size(), 4u);
    EXPECT_TRUE(rig.requests().empty());
    // Camera frame 2 is lost: 3 waits, and asks; the screen goes on.
    rig.at(60ms, packet(2, 7, false, false, screen[2]));
    rig.at(60ms, packet(2, 3, false, true, camera[3]));
    rig.at(90ms, packet(2, 4, false, true, camera[4]));
    rig.at(90ms, packet(2, 8, false, false, screen[3]));
    // Frame 3 asks at 60 ms. Frame 4 follows in order but still waits, and its own request, 30 ms
    // later, is held back by the spacing.
    EXPECT_EQ(rig.requests(), (std::vector<std::uint16_t>{2}));
    std::size_t screen_frames = 0, camera_frames = 0;
    for (const auto& [key, size] : rig.sink.frames) (key.camera ? camera_frames : screen_frames)++;
    EXPECT_EQ(screen_frames, 4u);
    EXPECT_EQ(camera_frames, 2u);
    // The last picture is the screen's, which shows it was still decoded after the camera stalled.
    EXPECT_EQ(rig.sink.frames.back().second, (std::pair<std::uint32_t, std::uint32_t>{64, 64}));
}

// One byte under and one byte over the limits leave even the packet counter at zero; the smallest
// allowed size, 8 bytes, is counted.
TEST(Receiver, PacketsOutsideTheSizeLimitsAreIgnored) {
    Rig rig;
    rig.at(0ms, std::vector<std::uint8_t>(7, 0));
    rig.at(0ms, std::vector<std::uint8_t>(4'194'305, 0));
    EXPECT_EQ(rig.receiver->stats().packets.load(), 0u);
    EXPECT_EQ(rig.receiver->streams(), 0u);
    rig.at(0ms, std::vector<std::uint8_t>(8, 0));
    EXPECT_EQ(rig.receiver->stats().packets.load(), 1u);
}

TEST(Receiver, AStreamWithoutDecoderIsSkippedAndTheOthersGoOn) {
    const auto units = stream_units(3);
    // Only slot 4 fails, so slot 5, fed the same units in turn, shows that the failure does not
    // spread.
    Rig rig([](StreamKey key) -> Result<std::unique_ptr<StreamDecoder>> {
        if (key.slot == 4) return fail(Error{"sin memoria"});
        return openh264_decoders()(key);
    });
    for (std::uint32_t i = 0; i < 3; ++i) {
        rig.at(i * 30ms, packet(4, i, i == 0, false, units[i]));
        rig.at(i * 30ms, packet(5, i, i == 0, false, units[i]));
    }
    ASSERT_EQ(rig.sink.frames.size(), 3u);
    for (const auto& [key, size] : rig.sink.frames) EXPECT_EQ(key.slot, 5);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"decodificador: sin decodificador para la ranura 4 (pantalla): sin memoria"}));
    // Each of the three packets tries the factory again and is skipped, yet the log has one line.
    // No key frame is asked for, as handling ends before the frame numbers are looked at.
    EXPECT_EQ(rig.receiver->stats().skipped_packets.load(), 3u);
    EXPECT_TRUE(rig.requests().empty());
}

TEST(Receiver, APictureDeclaredTooLargeIsDroppedWithoutAsking) {
    // A parameter set declaring 4112 × 160 ahead of a real key frame.
    std::vector<std::uint8_t> unit = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x28, 0xDA, 0x00, 0x40, 0x45, 0x64};
    const auto real = stream_units(1);
    unit.insert(unit.end(), real[0].begin(), real[0].end());
    Rig rig;
    rig.at(0ms, packet(6, 0, true, false, unit));
    // The dropped count rises whether the decoder refuses the size or the receiver's own check
    // does; neither way sends a request.
    EXPECT_TRUE(rig.sink.frames.empty());
    EXPECT_EQ(rig.receiver->stats().frames_dropped.load(), 1u);
    EXPECT_TRUE(rig.requests().empty());
}

// A host can name any of 131,072 streams; decoders are made for as many as
// the largest room has, and a stream past them waits until one goes idle.
TEST(Receiver, AHostNamingTenThousandStreamsGetsDecodersForTheLargestRoomOnly) {
    // Counted by the test itself, to hold against the receiver's own decoders_made.
    std::size_t made = 0;
    Rig rig([&made](StreamKey key) {
        ++made;
        return openh264_decoders()(key);
    });
    const auto units = stream_units(1);
    // Two packets per slot, screen then camera: i = 7 is the camera of slot 3. One comes each
    // millisecond, so the last arrives at 9.999 s, before the first stream reaches the 10 s limit,
    // and no place is freed on the way.
    for (std::uint32_t i = 0; i < 10'000; ++i)
        rig.at(std::chrono::milliseconds(i), packet(static_cast<std::uint16_t>(i / 2), 0, true, i % 2 == 1, units[0]));
    EXPECT_EQ(made, MAX_VIDEO_STREAMS);
    EXPECT_EQ(rig.receiver->streams(), MAX_VIDEO_STREAMS);
    EXPECT_EQ(rig.receiver->stats().refused_packets.load(), 10'000u - MAX_VIDEO_STREAMS);
    EXPECT_EQ(rig.receiver->stats().decoders_made.load(), made);
    EXPECT_EQ(rig.receiver->stats().most_streams.load(), MAX_VIDEO_STREAMS);
    EXPECT_EQ(rig.sink.frames.size(), MAX_VIDEO_STREAMS);

    // Once the first streams fall quiet, a new one is taken in their place.
    rig.at(10s + 10'000ms, packet(60'000, 0, true, false, units[0]));
    // At 20 s even a stream last heard at 9.999 s is past the limit. Slot 60,000 lies outside the
    // 0 to 4999 used above, so it needs a decoder of its own.
    EXPECT_EQ(made, MAX_VIDEO_STREAMS + 1);
    EXPECT_LE(rig.receiver->streams(), MAX_VIDEO_STREAMS);
    EXPECT_EQ(rig.sink.frames.back().first.slot, 60'000);
}

TEST(Receiver, IdleStreamsLoseTheirDecoder) {
    const auto units = stream_units(2);
    Rig rig;
    rig.at(0ms, packet(1, 0, true, false, units[0]));
    rig.at(0ms, packet(2, 0, true, false, units[0]));
    // Another stream's packet 10 s later sweeps the quiet one.
    rig.at(10s, packet(2, 1, false, false, units[1]));
    // Stream 2 was silent for the same 10 s but keeps its decoder, because a packet never drops
    // its own stream.
    EXPECT_EQ(rig.receiver->streams(), 1u);
    // Its next packet starts a new decoder, which waits for a key frame.
    rig.at(10s, packet(1, 1, false, false, units[1]));
    EXPECT_EQ(rig.requests(), (std::vector<std::uint16_t>{1}));
    // Both streams were last heard at 10 s, so the next falls idle at 20 s.
    EXPECT_EQ(rig.receiver->next_idle(), SteadyTime(50h) + 20s);
}

// Counts live decoders, and rings when one goes.
struct CountedDecoders {
    // Wraps real decoders to let a test wait for their number. Decoders keep a pointer to this
    // object, so it must outlive them all.
    std::shared_ptr<Signal> changed = std::make_shared<Signal>();
    int live = 0;  // under changed->mutex
    int made = 0;

    DecoderFactory factory() {
        struct Counted final : StreamDecoder {
            std::unique_ptr<StreamDecoder> inner;
            CountedDecoders* owner;
            // The body runs before the members go, so the count falls just before the inner
            // decoder itself is destroyed.
            ~Counted() override {
                std::lock_guard lock(owner->changed->mutex);
                --owner->live;
                owner->changed->cv.notify_all();
            }
            DecodeStatus decode(std::span<const std::uint8_t> au, DecodedPicture& p) override { return inner->decode(au, p); }
        };
        return [this](StreamKey key) -> Result<std::unique_ptr<StreamDecoder>> {
            // Made before the lock is taken, and a failure returns without counting.
            auto inner = openh264_decoders()(key);
            if (!inner) return fail(inner.release_error());
            auto counted = std::make_unique<Counted>();
            counted->inner = inner.release_value();
            counted->owner = this;
            std::lock_guard lock(changed->mutex);
            ++live;
            ++made;
            changed->cv.notify_all();
            return std::unique_ptr<StreamDecoder>(std::move(counted));
        };
    }
    // The condition is tested before sleeping, so a number reached earlier returns at once. False
    // means 60 s of real time passed without it.
    bool wait_live(int count) {
        std::unique_lock lock(changed->mutex);
        return changed->cv.wait_for(lock, 60s, [&] { return live == count; });
    }
};

// Shows that a quiet stream is dropped with no further packet to trigger it, by the thread's own
// deadline.
TEST(ReceiverThread, SweepsAnIdleStreamOnItsOwnClock) {
    const auto units = stream_units(1);
    auto clock = std::make_shared<ManualThreadClock>();
    // Declared before the thread, so it is destroyed after it and the decoders' pointers stay
    // good.
    CountedDecoders decoders;
    auto sink = std::make_shared<Recording>();
    auto [commands_tx, commands_rx] = task::make_channel<wire::GuestMessage>(8);
    auto [video_tx, video_rx] = task::make_channel<wire::PacketBytes>(24);
    ReceiverOptions options;
    options.clock = clock;
    options.make_decoder = decoders.factory();
    auto thread = start_room_video_thread(sink, commands_tx, std::move(video_rx), std::move(options)).release_value();
    // Wait until the thread sleeps on the clock, so that the packet finds it already waiting.
    clock->wait_for_waiters(1);
    ASSERT_TRUE(video_tx.try_send(wire::build_video_packet(0, true, false, units[0])));
    ASSERT_TRUE(decoders.wait_live(1));
    clock->wait_for_waiters(1);
    // The stream is now 9.999 s old, one millisecond short of the limit, and must still have its
    // decoder.
    clock->advance(STREAM_IDLE_LIMIT - 1ms);
    clock->wait_for_waiters(1);
    {
        // The thread is still running, so the count is read under its mutex.
        std::lock_guard lock(decoders.changed->mutex);
        EXPECT_EQ(decoders.live, 1);
    }
    // The age reaches exactly 10 s, which the sweep already takes as idle.
    clock->advance(1ms);
    EXPECT_TRUE(decoders.wait_live(0));
    // Closing the channel is what makes the loop return; without it the join below would never
    // end.
    video_tx.reset();  // the call ends: the thread ends
    thread.join();
    EXPECT_EQ(decoders.made, 1);
    // The recorded frames have no lock and are read only after the join.
    EXPECT_EQ(sink->frames.size(), 1u);
}

}  // namespace
}  // namespace tolvenar::video
