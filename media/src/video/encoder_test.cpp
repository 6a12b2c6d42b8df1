#include "video/encoder_thread.h"

#include <gtest/gtest.h>

#include "video/h264_decoder.h"
#include "video/hardware_test_support.h"
#include "video/pattern.h"

namespace tolvenar::video {
namespace {

using namespace std::chrono_literals;
using test::FakeMode;

struct Packet {
    wire::VideoHeader header;
    std::vector<std::uint8_t> access_unit;
};

CapturedFrame pattern_frame(std::uint32_t w, std::uint32_t h) { return {make_pattern_picture(w, h), w, h, PixelFormat::Bgra}; }

// The size a key frame's first picture decodes to.
std::pair<std::uint32_t, std::uint32_t> decoded_size(const Packet& key) {
    auto decoder = SoftwareDecoder::create().release_value();
    DecodedPicture picture;
    if (decoder.decode(key.access_unit, picture) != DecodeStatus::Picture) return {0, 0};
    return {picture.width, picture.height};
}

// An encoder thread on a manual clock. Each picture is handed over and
// waited for: its buffer comes back once converted, and the thread is back
// in its wait once the picture is encoded and sent.
class EncoderRun {
public:
    explicit EncoderRun(EncoderConfig config, std::size_t video_places = 12,
                        std::shared_ptr<SelfTestCache> self_test = {}, std::uint32_t bit_rate = 1'000'000)
        : m_channels(make_source_channels(shared, clock)) {
        auto [tx, rx] = task::make_channel<wire::PacketBytes>(video_places);
        m_video = std::move(rx);
        EncoderParts parts{SoftwareEncoder::create(30, bit_rate, EncoderUsage::Screen).release_value(),
                           std::move(m_channels.frames),
                           std::move(m_channels.buffers),
                           shared,
                           std::move(tx),
                           nullptr,
                           clock,
                           std::move(self_test)};
        m_thread = start_video_encoder("video", std::move(parts), config).release_value();
        clock->wait_for_waiters(1);
    }
    ~EncoderRun() {
        shared->running.store(false);
        m_channels.capture = CaptureEnds{};
        m_thread.join();
    }

    void picture(CapturedFrame frame) {
        ASSERT_EQ(m_channels.capture.frames.try_send(frame), TrySend::Sent);
        std::optional<std::vector<std::uint8_t>> returned;
        ASSERT_EQ(m_channels.capture.buffers->recv_until(clock->now() + 60s, returned), Received::Item);
        clock->wait_for_waiters(1);
    }
    void advance(Duration by) {
        clock->advance(by);
        clock->wait_for_waiters(1);
    }
    // Pictures 40 ms apart, beyond the pacing of a 30-frame source.
    void pictures(int count, std::uint32_t w = 160, std::uint32_t h = 96) {
        for (int i = 0; i < count; ++i) {
            picture(pattern_frame(w, h));
            advance(40ms);
        }
    }
    std::vector<Packet> packets() {
        std::vector<Packet> out;
        while (auto p = m_video.try_recv()) {
            const auto& bytes = **p;
            const auto payload = wire::video_payload(bytes);
            out.push_back(Packet{*wire::read_video_header(bytes), {payload.begin(), payload.end()}});
        }
        return out;
    }

    std::shared_ptr<ManualThreadClock> clock = std::make_shared<ManualThreadClock>();
    std::shared_ptr<VideoShared> shared = std::make_shared<VideoShared>();

private:
    SourceChannels m_channels;
    task::Receiver<wire::PacketBytes> m_video;
    task::NamedThread m_thread;
};

TEST(EncoderThread, WithoutAudiencePicturesAreConvertedButNotEncoded) {
    EncoderRun run({});
    run.pictures(4);
    EXPECT_TRUE(run.packets().empty());
    EXPECT_EQ(run.shared->frames_encoded.load(), 0u);
}

TEST(EncoderThread, AWatchedStreamStartsWithAKeyFrameAndHasNoGaps) {
    for (const bool camera : {false, true}) {
        SCOPED_TRACE(camera ? "camera" : "screen");
        EncoderRun run({.camera = camera});
        run.shared->watched.store(true);
        run.pictures(8);
        const auto packets = run.packets();
        ASSERT_EQ(packets.size(), 8u);
        EXPECT_TRUE(packets[0].header.key_frame());
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].header.frame, i);
            EXPECT_EQ(packets[i].header.camera(), camera);
            EXPECT_EQ(packets[i].header.key_frame(), i == 0);
        }
        EXPECT_EQ(run.shared->frames_encoded.load(), 8u);
        EXPECT_EQ(decoded_size(packets[0]), (std::pair<std::uint32_t, std::uint32_t>{160, 96}));
    }
}

TEST(EncoderThread, AFullChannelCostsNoEncodeAndNoFrameNumber) {
    EncoderRun run({}, 2);
    run.shared->watched.store(true);
    run.pictures(5);
    // Two went out; the rest met a full channel and were never encoded.
    EXPECT_EQ(run.shared->frames_encoded.load(), 2u);
    EXPECT_GE(run.shared->frames_dropped.load(), 3u);
    // A request made while it is full waits for room instead of going into
    // a packet that would be lost; the adaptation sees the drops.
    run.shared->keyframe_wanted.store(true);
    run.advance(1s);
    EXPECT_TRUE(run.shared->keyframe_wanted.load());
    EXPECT_EQ(run.shared->frames_encoded.load(), 2u);
    EXPECT_EQ(run.shared->bit_rate.load(), 700'000u);
    const auto first = run.packets();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].header.frame, 1u);
    // With room again the numbers go on without a gap, from the key frame.
    run.pictures(2);
    const auto later = run.packets();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].header.frame, 2u);
    EXPECT_EQ(later[1].header.frame, 3u);
    EXPECT_TRUE(later[0].header.key_frame());
    EXPECT_FALSE(run.shared->keyframe_wanted.load());
}

TEST(EncoderThread, KeyFramesComeASecondApartAndAHeldRequestReEncodesThePicture) {
    EncoderRun run({});
    run.shared->watched.store(true);
    run.picture(pattern_frame(160, 96));
    auto first = run.packets();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].header.key_frame());
    for (int i = 0; i < 3; ++i) run.advance(100ms);
    EXPECT_TRUE(run.packets().empty());  // no new picture, no request

    run.shared->keyframe_wanted.store(true);  // a request 300 ms after the key frame
    std::vector<bool> keys;
    for (int i = 0; i < 8; ++i) {
        run.advance(100ms);
        for (const auto& p : run.packets()) keys.push_back(p.header.key_frame());
    }
    // Re-encoded every 100 ms while held; served at one second; then quiet.
    EXPECT_EQ(keys, (std::vector<bool>{false, false, false, false, false, false, true}));
    EXPECT_FALSE(run.shared->keyframe_wanted.load());
}

TEST(EncoderThread, APictureHeldBackByThePacingGoesOutOnceThePacingAllows) {
    // A capture paced by changes sends the last change once; two pictures
    // closer than the pacing must not leave the older one on screen.
    EncoderRun run({});
    run.shared->watched.store(true);
    run.picture(pattern_frame(160, 96));
    run.picture(pattern_frame(160, 96));
    ASSERT_EQ(run.packets().size(), 1u);
    run.advance(40ms);
    const auto late = run.packets();
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].header.frame, 1u);
    for (int i = 0; i < 3; ++i) run.advance(100ms);
    EXPECT_TRUE(run.packets().empty());  // sent once, then quiet
}

TEST(EncoderThread, FittedSizes) {
    struct Row {
        std::uint32_t w, h, max_w, max_h;
        std::pair<std::uint32_t, std::uint32_t> want;
    } rows[] = {{2560, 1440, 1920, 1080, {1920, 1080}}, {1280, 720, 720, 720, {720, 404}},
                {1, 1, 1920, 1080, {2, 2}},            {1367, 801, 1920, 1080, {1366, 800}},
                {0, 0, 1920, 1080, {2, 2}}};
    for (const auto& row : rows)
        EXPECT_EQ(fitted_size(row.w, row.h, row.max_w, row.max_h), row.want) << row.w << "x" << row.h;
}

TEST(EncoderThread, PicturesAreEncodedAtTheirFittedSize) {
    // An odd planar picture is cropped; a camera picture beyond the box is
    // scaled into it; a large screen is scaled to the preset.
    std::vector<std::uint8_t> odd(i420_bytes(641, 481), 120);
    std::vector<std::uint8_t> wide(i420_bytes(1280, 720), 120);
    struct Row {
        const char* name;
        EncoderConfig config;
        CapturedFrame frame;
        std::pair<std::uint32_t, std::uint32_t> want;
    } rows[] = {
        {"odd planar", {.max_width = 720, .max_height = 720, .camera = true}, {odd, 641, 481, PixelFormat::I420}, {640, 480}},
        {"wide camera", {.max_width = 720, .max_height = 720, .camera = true}, {wide, 1280, 720, PixelFormat::I420}, {720, 404}},
        {"large screen", {}, pattern_frame(2560, 1440), {1920, 1080}},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        EncoderRun run(row.config);
        run.shared->watched.store(true);
        run.picture(std::move(row.frame));
        const auto packets = run.packets();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(decoded_size(packets[0]), row.want);
    }
}

// An encoder thread that may try the hardware, with the self-test for
// 160 × 96 already done so that the thread never waits for it.
struct HardwareRun {
    std::shared_ptr<test::FakeScript> script;
    std::shared_ptr<SelfTestCache> cache;
    std::unique_ptr<EncoderRun> run;

    HardwareRun(std::vector<FakeMode> modes, std::shared_ptr<HardwareBackend> backend = {},
                std::uint32_t bit_rate = 1'000'000)
        : script(std::make_shared<test::FakeScript>()) {
        script->modes = std::move(modes);
        if (!backend) backend = std::make_shared<test::FakeBackend>(script);
        cache = std::make_shared<SelfTestCache>(backend, std::make_shared<ManualThreadClock>());
        (void)cache->start_encoder_self_test(160, 96, 30, bit_rate);
        run = std::make_unique<EncoderRun>(EncoderConfig{.hardware = HardwareState::TryHardware}, 64, cache, bit_rate);
        run->shared->watched.store(true);
    }
};

std::vector<bool> hardware_marks(const std::vector<Packet>& packets) {
    std::vector<bool> out;
    for (const auto& p : packets) out.push_back(test::from_hardware(p.access_unit));
    return out;
}

TEST(EncoderThread, HardwareStates) {
    {
        SCOPED_TRACE("no hardware here: OpenH264");
        HardwareRun h({}, vaapi_backend());
        h.run->pictures(3);
        EXPECT_EQ(hardware_marks(h.run->packets()), (std::vector<bool>{false, false, false}));
    }
    {
        SCOPED_TRACE("a hardware encoder that passed its test");
        HardwareRun h({FakeMode::Faithful});
        h.run->pictures(3);
        const auto packets = h.run->packets();
        EXPECT_EQ(hardware_marks(packets), (std::vector<bool>{true, true, true}));
        ASSERT_FALSE(packets.empty());
        EXPECT_TRUE(packets[0].header.key_frame());
    }
    {
        SCOPED_TRACE("a failing hardware encoder: OpenH264 from a key frame on");
        HardwareRun h({FakeMode::Faithful, FakeMode::Fail});
        h.run->pictures(3);
        const auto packets = h.run->packets();
        EXPECT_EQ(hardware_marks(packets), (std::vector<bool>{false, false, false}));
        ASSERT_EQ(packets.size(), 3u);
        EXPECT_TRUE(packets[0].header.key_frame());
        EXPECT_EQ(h.script->opens.load(), 2);
    }
    {
        SCOPED_TRACE("thirty silent calls: the picture in hand then comes from OpenH264");
        // A picture taken but not handed back is asked for again: the calls
        // are counted, not the pictures.
        HardwareRun h({FakeMode::Faithful, FakeMode::Silent});
        const int before = h.script->calls.load();  // the self-test's
        std::vector<Packet> first;
        for (int i = 0; i < 40 && first.empty(); ++i) {
            h.run->pictures(1);
            first = h.run->packets();
        }
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(h.script->calls.load() - before, static_cast<int>(HARDWARE_SILENCE_LIMIT));
        EXPECT_TRUE(first[0].header.key_frame());
        EXPECT_FALSE(test::from_hardware(first[0].access_unit));
        h.run->pictures(2);
        EXPECT_EQ(hardware_marks(h.run->packets()), (std::vector<bool>{false, false}));
        EXPECT_EQ(h.script->opens.load(), 2);  // never tried again
    }
    {
        SCOPED_TRACE("a new size closes the encoder and tests again");
        HardwareRun h({FakeMode::Faithful});
        h.run->pictures(1);
        h.run->pictures(1, 320, 192);
        EXPECT_EQ(hardware_marks(h.run->packets()), (std::vector<bool>{true, true}));
        EXPECT_EQ(h.script->opens.load(), 4);  // a test and an encoder for each size
    }
    {
        SCOPED_TRACE("the byte budget skips pictures until it refills");
        HardwareRun h({FakeMode::Faithful}, {}, 800);
        h.run->pictures(1);
        EXPECT_EQ(h.run->packets().size(), 1u);  // forced: a key frame goes out
        h.run->pictures(5);
        EXPECT_TRUE(h.run->packets().empty());  // 100 bytes a second do not cover it
        // Once covered, the last picture held back goes out.
        h.run->advance(30s);
        EXPECT_EQ(h.run->packets().size(), 1u);
    }
}

// A flat grey picture: its decoded luma tells pictures apart.
CapturedFrame grey_frame(std::uint32_t w, std::uint32_t h, std::uint8_t level) {
    std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4, level);
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    return {std::move(pixels), w, h, PixelFormat::Bgra};
}

// The luma in the middle of each picture the packets decode to, in order.
std::vector<int> decoded_levels(const std::vector<Packet>& packets) {
    auto decoder = SoftwareDecoder::create().release_value();
    std::vector<int> out;
    for (const auto& p : packets) {
        DecodedPicture picture;
        if (decoder.decode(p.access_unit, picture) != DecodeStatus::Picture) continue;
        out.push_back(picture.y[(picture.height / 2) * picture.y_stride + picture.width / 2]);
    }
    return out;
}

TEST(EncoderThread, APictureALateCardLeftOutIsGivenAgainAndGoesOut) {
    // The card is late with every other picture: it keeps one, then hands it
    // back and leaves the next one out. Each picture still reaches the
    // watchers, the last one too, with no newer change to push it out.
    HardwareRun h({FakeMode::Faithful, FakeMode::Lagging});
    h.run->picture(grey_frame(160, 96, 40));
    for (int i = 0; i < 3; ++i) h.run->advance(40ms);
    h.run->picture(grey_frame(160, 96, 200));
    for (int i = 0; i < 3; ++i) h.run->advance(40ms);
    const auto packets = h.run->packets();
    EXPECT_EQ(hardware_marks(packets), std::vector<bool>(packets.size(), true));
    const auto levels = decoded_levels(packets);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_LT(levels[0], 80);
    EXPECT_GT(levels[1], 160);
    for (int i = 0; i < 3; ++i) h.run->advance(100ms);
    EXPECT_TRUE(h.run->packets().empty());  // sent once each, then quiet
}

TEST(EncoderThread, AnAccessUnitTooLongForAPacketIsDroppedAndCounted) {
    HardwareRun h({FakeMode::Faithful, FakeMode::Oversized});
    h.run->pictures(1);
    EXPECT_TRUE(h.run->packets().empty());
    EXPECT_EQ(h.run->shared->frames_dropped.load(), 1u);
    EXPECT_EQ(h.run->shared->frames_encoded.load(), 0u);
    EXPECT_EQ(h.run->shared->bytes_sent.load(), 0u);
    // Its number was used: the next packet shows the gap. (The byte budget
    // first has to recover from the long unit.)
    h.run->advance(60s);
    h.run->pictures(1);
    const auto packets = h.run->packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].header.frame, 1u);
    EXPECT_LE(packets[0].access_unit.size(), MAX_ACCESS_UNIT_BYTES);
}

}  // namespace
}  // namespace tolvenar::video
