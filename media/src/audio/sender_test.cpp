/*
 * Drives the send path with synthetic blocks and no audio device. The Sender fixture feeds one
 * block at a time with a chosen level and voice probability, and the tests then read the sequence
 * numbers of the queued packets, the talking changes reported to the observer and the state left
 * in SendState. Two blocks make a frame, so many expectations depend on whether an odd or even
 * number has been fed.
 */
#include "audio/sender.h"

#include "audio/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace tolvenar::audio {
namespace {

// Leaves the samples untouched, so the level stays as fed, and answers with the probability the
// test picked.
class FixedSuppressor final : public Suppressor {
public:
    // Static because the factory takes no arguments and the processor owns the instance; all
    // fixtures share it, so each block sets it anew.
    static inline float voice = 0.0f;
    float process(std::span<float, BLOCK_SAMPLES>) override { return voice; }
};
std::unique_ptr<Suppressor> make_fixed_suppressor() { return std::make_unique<FixedSuppressor>(); }

struct Sender {
    explicit Sender(bool suppressor) : send(make_voice_encoder().release_value()), out(64) {
        AudioSettings s;
        s.echo_cancellation = false;
        s.auto_gain = false;
        s.noise_suppression = suppressor;
        processor = processor_config(s, make_fixed_suppressor);
        processor.stage1.reset();
        // Captures this, so the fixture has to stay where it was constructed.
        observer = [this](const AudioEvent& e) {
            if (auto* t = std::get_if<Talking>(&e)) talk_events.push_back(t->talking);
        };
    }
    // One block at a level, with the suppressor's probability.
    void block(float db, float voice = 0.0f) {
        FixedSuppressor::voice = voice;
        // Decibels to amplitude: -20 gives 0.1, while -200 and below give true zeros.
        const float a = db <= -200 ? 0.0f : std::pow(10.0f, db / 20.0f);
        // Alternating signs make peak and RMS both equal to the amplitude, with no offset.
        for (std::size_t i = 0; i < BLOCK_SAMPLES; ++i) send.pending.push_back(i % 2 ? a : -a);
        process_pending(processor, send, shared, observer, &out.tx, gate_db);
    }
    // Empties the channel, so a later call sees only newer packets. Bytes 3 and 4 carry the
    // sequence number, low byte first.
    std::vector<std::uint16_t> sent() {
        std::vector<std::uint16_t> seqs;
        while (auto p = out.try_take()) seqs.push_back(static_cast<std::uint16_t>((**p)[3] | (**p)[4] << 8));
        return seqs;
    }

    SendState send;
    test::PacketChannel out;
    VoiceProcessor processor;
    AudioShared shared;
    AudioObserver observer;
    std::vector<bool> talk_events;
    float gate_db = -45.0f;
};

TEST(Gate, WithTheSuppressorTheThirdVoicedBlockOpensAndThePrerollGoesFirst) {
    Sender s(true);
    for (int i = 0; i < 6; ++i) s.block(-60);  // three quiet frames wait in the pre-roll
    EXPECT_TRUE(s.sent().empty());
    EXPECT_EQ(s.send.preroll.size(), 3u);
    // These two blocks form a fourth frame, which pushes the oldest quiet one out of the pre-roll.
    s.block(-20, 0.6f);
    s.block(-20, 0.6f);  // completes a frame, still closed: it joins the pre-roll
    EXPECT_TRUE(s.talk_events.empty());
    EXPECT_EQ(s.send.preroll.size(), 3u);
    s.block(-20, 0.6f);  // third in a row: open
    EXPECT_EQ(s.talk_events, std::vector<bool>{true});
    EXPECT_TRUE(s.sent().empty());  // nothing until the frame is complete
    s.block(-20, 0.6f);
    // Two quiet frames and the first voiced one leave the pre-roll as 0 to 2; the frame just
    // completed is 3.
    EXPECT_EQ(s.sent(), (std::vector<std::uint16_t>{0, 1, 2, 3}));
    EXPECT_TRUE(s.send.preroll.empty());
}

TEST(Gate, ALowProbabilityBreaksTheRun) {
    Sender s(true);
    s.block(-20, 0.6f);
    s.block(-20, 0.6f);
    // Resets the run to zero, so the two voiced blocks that follow are not enough and only the
    // third opens the gate.
    s.block(-20, 0.4f);
    s.block(-20, 0.6f);
    s.block(-20, 0.6f);
    EXPECT_TRUE(s.talk_events.empty());
    s.block(-20, 0.6f);
    EXPECT_EQ(s.talk_events, std::vector<bool>{true});
}

TEST(Gate, WithoutTheSuppressorOneBlockOpensForFortyBlocks) {
    Sender s(false);
    s.block(-20);
    EXPECT_EQ(s.talk_events, std::vector<bool>{true});
    // The opening block is the first of the forty: 39 quiet ones still count as talking, and the
    // next closes the gate.
    for (int i = 0; i < 39; ++i) s.block(-80);
    EXPECT_EQ(s.talk_events.size(), 1u);
    s.block(-80);
    EXPECT_EQ(s.talk_events, (std::vector<bool>{true, false}));
    // 40 talking blocks make 20 frames, all sent.
    EXPECT_EQ(s.sent().size(), 20u);
}

TEST(Gate, TheThresholdIsStrict) {
    std::array<float, BLOCK_SAMPLES> b;
    const float a = std::pow(10.0f, -30.0f / 20.0f);
    for (std::size_t i = 0; i < BLOCK_SAMPLES; ++i) b[i] = i % 2 ? a : -a;
    // Takes the measured level rather than a literal -30, as rounding could put it on either side
    // and spoil the equal row.
    const float level = block_level_db(b);
    struct Row {
        const char* name;
        float gate;
        bool opens;
    } rows[] = {{"equal", level, false}, {"just below", level - 0.1f, true}, {"above", level + 0.1f, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new fixture for each row, since a gate opened by one row would still be held open in
        // the next.
        Sender s(false);
        s.gate_db = row.gate;
        s.block(-30);
        EXPECT_EQ(!s.talk_events.empty(), row.opens);
    }
}

TEST(PushToTalk, HeldSendsEverythingAndReleaseDropsWhatWaits) {
    Sender s(true);
    s.shared.talk_mode = PUSH_TO_TALK_HELD;
    // The held key bypasses the gate, so four silent blocks still make two packets.
    for (int i = 0; i < 4; ++i) s.block(-200);  // silence is sent too
    EXPECT_EQ(s.sent(), (std::vector<std::uint16_t>{0, 1}));
    EXPECT_EQ(s.talk_events, std::vector<bool>{true});
    s.block(-20);  // half a frame
    s.shared.talk_mode = PUSH_TO_TALK_RELEASED;
    // The release takes effect with the next block, which clears the waiting half frame instead of
    // completing it.
    s.block(-20);
    EXPECT_TRUE(s.send.frame.empty());
    EXPECT_TRUE(s.send.preroll.empty());
    EXPECT_EQ(s.talk_events, (std::vector<bool>{true, false}));
    for (int i = 0; i < 10; ++i) s.block(-20);
    EXPECT_TRUE(s.sent().empty());
}

TEST(Mute, SendsNothingButTheLevelFollows) {
    Sender s(false);
    s.block(-20);
    s.sent();
    s.shared.muted = true;
    // At -30 these blocks lie above the -45 threshold, so only the mute keeps them from being
    // sent.
    for (int i = 0; i < 10; ++i) s.block(-30);
    EXPECT_TRUE(s.sent().empty());
    EXPECT_NEAR(s.shared.level_db.load(), -30.0f, 0.01f);
    // The first block left the gate holding; muting must clear that, or the gate would still be
    // open on unmuting.
    EXPECT_EQ(s.send.gate.hold, 0u);
    EXPECT_EQ(s.send.gate.voice_run, 0u);
    EXPECT_EQ(s.talk_events, (std::vector<bool>{true, false}));
}

TEST(Sequence, WrapsAndHasNoGapAfterAnEncoderError) {
    Sender s(false);
    // Starts at the largest 16-bit value, so the next successful frame shows the wrap to 0.
    s.send.sequence = 65535;
    std::vector<float> frame(960, 0.1f);
    encode_and_queue_audio(s.send, &s.out.tx, frame);
    std::vector<float> wrong(100, 0.1f);
    encode_and_queue_audio(s.send, &s.out.tx, wrong);  // the encoder refuses it
    encode_and_queue_audio(s.send, &s.out.tx, frame);
    // The refused frame between the two used no number.
    EXPECT_EQ(s.sent(), (std::vector<std::uint16_t>{65535, 0}));

    // A full channel loses the packet but uses its number.
    test::PacketChannel tiny(2);
    SendState send(make_voice_encoder().release_value());
    for (int i = 0; i < 3; ++i) encode_and_queue_audio(send, &tiny.tx, frame);
    EXPECT_EQ(send.sequence, 3);
}

TEST(PacketReuse, AHeldPacketIsNeverWrittenOverAndReleasedOnesComeBack) {
    Sender s(false);
    std::vector<float> frame(960, 0.1f);
    encode_and_queue_audio(s.send, &s.out.tx, frame);
    // Keeps a reference to the packet, so its buffer is still in use while the loop below encodes
    // more.
    const SharedBytes held = *s.out.try_take();
    const std::vector<std::uint8_t> copy = *held;
    // Each packet is released before the next is encoded, so the same buffer can serve all twenty
    // rounds.
    for (int i = 0; i < 20; ++i) {
        encode_and_queue_audio(s.send, &s.out.tx, frame);
        s.out.try_take();  // the call sends it and lets go
    }
    EXPECT_EQ(*held, copy);
    // One buffer stays out with the held packet, one goes round.
    EXPECT_EQ(s.send.packets.kept(), 2u);

    // A call that takes nothing: the pool stops growing at its bound and
    // later packets are still whole.
    test::PacketChannel stuck(256);
    for (std::size_t i = 0; i < PacketPool::MAX_BUFFERS + 10; ++i) encode_and_queue_audio(s.send, &stuck.tx, frame);
    EXPECT_EQ(s.send.packets.kept(), PacketPool::MAX_BUFFERS);
    // Steps back to the number of the first packet in this batch; the 16-bit type wraps if needed.
    std::uint16_t expected = s.send.sequence - static_cast<std::uint16_t>(PacketPool::MAX_BUFFERS + 10);
    while (auto p = stuck.try_take()) EXPECT_EQ(static_cast<std::uint16_t>((**p)[3] | (**p)[4] << 8), expected++);
    // Holds only if the channel took the whole batch, including the packets made beyond the pool's
    // bound.
    EXPECT_EQ(expected, s.send.sequence);
}

TEST(Capture, DrainsTheRingThroughTheResampler) {
    Sender s(false);
    auto [producer, consumer] = make_sample_ring(44100);
    Microphone mic;
    mic.samples = std::move(consumer);
    mic.sample_rate = 44100;
    Resampler r(44100);
    std::vector<float> in(9000, 0.0f);
    // 9000 samples exceed the 4096-sample read buffer, so draining takes pops of 4096, 4096 and
    // 808.
    producer.push(in);
    capture_step(s.processor, mic, r, s.send, s.shared, s.observer, &s.out.tx, s.gate_db);
    EXPECT_EQ(mic.samples.len(), 0u);
    // 9000 samples at 44.1 kHz give about 9796 at 48 kHz: 20 blocks, the rest waits.
    EXPECT_LT(s.send.pending.size(), 480u);
    EXPECT_NEAR(9600 + s.send.pending.size(), 9000.0 * 48000 / 44100, 2.0);
}

}  // namespace
}  // namespace tolvenar::audio
