/*
 * Checks the receiving side from packet to mixed block without a network or a sound device. Tests
 * of filing and timing use packets with filler as payload and look at the stream's fields;
 * playback tests use a voice source whose packets really decode, and measure loudness block by
 * block. Time is passed in as a value, so arrival gaps and timeouts are exact and nothing sleeps.
 * A frame lasts two blocks, which is why the block counts below are twice the packet counts.
 */
#include "audio/remote.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/processor.h"
#include "audio/test_support.h"

namespace tolvenar::audio {
namespace {

using namespace std::chrono_literals;

// An hour past the clock's epoch, so it can't be mistaken for the default Instant a new stream
// starts with.
const Instant START = Instant{} + 1h;
constexpr std::size_t SMALL_ROOM_MEMBERS = 16;

// Builds the 5-byte header, slot and sequence with the low byte first, and fills the rest with a
// constant. size counts the header and must be at least 5, as those bytes are written unchecked.
SharedBytes raw_packet(std::uint8_t kind, std::uint16_t slot, std::uint16_t seq, std::size_t size = 20) {
    auto b = std::make_shared<std::vector<std::uint8_t>>(size, 0x55);
    (*b)[0] = kind;
    (*b)[1] = slot & 0xff;
    (*b)[2] = slot >> 8;
    (*b)[3] = seq & 0xff;
    (*b)[4] = seq >> 8;
    return b;
}

// Five bytes are a header without payload, one more is the shortest packet taken. Each row gets a
// fresh state, so one stream means accepted and none means dropped.
TEST(ReceivePacket, SizesAndKinds) {
    struct Row {
        const char* name;
        SharedBytes packet;
        bool accepted;
    } rows[] = {
        {"5 bytes", raw_packet(0, 1, 0, 5), false},
        {"6 bytes", raw_packet(0, 1, 0, 6), true},
        {"1400 bytes", raw_packet(1, 1, 0, 1400), true},
        {"1401 bytes", raw_packet(0, 1, 0, 1401), false},
        {"kind 2", raw_packet(2, 1, 0), true},
        {"kind 3", raw_packet(3, 1, 0), false},
        {"no buffer", nullptr, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ReceiveState state(SMALL_ROOM_MEMBERS);
        receive_packet(state, row.packet, START);
        EXPECT_EQ(state.streams.size(), row.accepted ? 1u : 0u);
    }
}

// The jitter settles at the mean distance of the gaps from 20 ms: 10 for gaps of 10 and 30, 170
// for gaps of 190. Perfectly steady arrivals would give a depth of 1, which is raised to 2. Gaps
// of 250 ms are skipped, so that row keeps the initial target of 3.
TEST(ReceivePacket, JitterSetsTheTargetDepth) {
    struct Row {
        const char* name;
        std::vector<int> gaps_ms;
        float jitter;
        std::uint64_t target;
    } rows[] = {
        {"steady 20 ms", std::vector<int>(200, 20), 0.0f, 2},
        {"alternating 10 and 30", [] {
             std::vector<int> g;
             for (int i = 0; i < 200; ++i) g.push_back(i % 2 ? 30 : 10);
             return g;
         }(), 10.0f, 2},
        {"very uneven", std::vector<int>(300, 190), 170.0f, 12},
        {"pauses leave it alone", std::vector<int>(50, 250), 0.0f, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ReceiveState state(SMALL_ROOM_MEMBERS);
        Instant now = START;
        std::uint16_t seq = 0;
        receive_packet(state, raw_packet(0, 1, seq++), now);
        for (int gap : row.gaps_ms) {
            now += std::chrono::milliseconds(gap);
            receive_packet(state, raw_packet(0, 1, seq++), now);
            // Keep the queue short so no reset happens.
            auto& s = state.streams.begin()->second;
            while (s.size > 1) s.pop_front();
        }
        const auto& s = state.streams.begin()->second;
        EXPECT_NEAR(s.jitter, row.jitter, 0.5f);
        EXPECT_EQ(s.target, row.target);
    }
}

TEST(ReceivePacket, TargetFormulaAtItsEdges) {
    // One arrival 20 ms after the last keeps the jitter ×0.95: start so that
    // it lands where the formula changes.
    struct Row {
        // After the ×0.95 the jitter is 10, 10.1, 71 and 475. That gives ceil(40 / 20) = 2,
        // ceil(40.3 / 20) = 3, ceil(223 / 20) = 12 and, for the last, 72 held to 12.
        float before;
        std::uint64_t target;
    } rows[] = {{10.0f / 0.95f, 2}, {10.1f / 0.95f, 3}, {71.0f / 0.95f, 12}, {500.0f, 12}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.before);
        ReceiveState state(SMALL_ROOM_MEMBERS);
        receive_packet(state, raw_packet(0, 1, 0), START);
        state.streams.begin()->second.jitter = row.before;
        receive_packet(state, raw_packet(0, 1, 1), START + 20ms);
        EXPECT_EQ(state.streams.begin()->second.target, row.target);
    }
}

TEST(ReceivePacket, PlacementLateResetAndWrap) {
    ReceiveState state(SMALL_ROOM_MEMBERS);
    receive_packet(state, raw_packet(0, 1, 500), START);
    auto& s = state.streams.begin()->second;
    EXPECT_EQ(s.base, 500);
    // Lands on position 2 and leaves position 1 as a hole, which playback later treats as a loss.
    receive_packet(state, raw_packet(0, 1, 502), START);
    EXPECT_EQ(s.size, 3u);
    EXPECT_FALSE(s.at(1));
    // 498 − 500 is 65534 in 16 bits, inside the range for late packets, so nothing moves.
    receive_packet(state, raw_packet(0, 1, 498), START);  // late
    EXPECT_EQ(s.base, 500);
    EXPECT_EQ(s.size, 3u);
    // 200 ahead doesn't fit the 100 positions: the queue is dropped and starts again at this
    // packet.
    receive_packet(state, raw_packet(0, 1, 700), START);  // too far ahead: reset
    EXPECT_EQ(s.base, 700);
    EXPECT_EQ(s.size, 1u);

    ReceiveState wrap(SMALL_ROOM_MEMBERS);
    // Positions 0, 1 and 2, although the sequence number wraps after the first.
    for (std::uint16_t seq : {65535, 0, 1}) receive_packet(wrap, raw_packet(0, 1, seq), START);
    auto& w = wrap.streams.begin()->second;
    EXPECT_EQ(w.base, 65535);
    EXPECT_EQ(w.size, 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(w.at(i)) << i;

    // A duplicate replaces the earlier copy.
    auto again = raw_packet(0, 1, 0, 30);
    // Sequence 0 is position 1 here, as the base is 65535.
    receive_packet(wrap, again, START);
    EXPECT_EQ(w.at(1), again);
}

// Mixes the next 10 ms without cues and gives its loudness. Each call moves playback on, so calls
// can't be repeated to look at the same block twice.
float block_rms(ReceiveState& state) {
    std::vector<ActiveCue> none;
    std::array<float, 480> ref;
    mix_block(state, none, false, ref);
    return test::rms(state.mix.data(), state.mix.size());
}

TEST(Playback, WaitsForTheTargetDepthThenPlays) {
    ReceiveState state(SMALL_ROOM_MEMBERS);
    test::VoiceSource voice;
    receive_packet(state, voice.next(0, 1, 0), START);
    auto& s = state.streams.begin()->second;
    // One packet queued, target 3: concealment of a fresh decoder (silence),
    // three frames at most, then silence without decoding.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(block_rms(state), 0.0f);
    // Three frames cover the first six blocks; for the other four nothing is decoded, and the
    // count stays put.
    EXPECT_EQ(s.concealed, 3);
    EXPECT_FALSE(s.started);
    // Packets arriving at the same instant bring the target down from 3 to 2, so the three now
    // queued are enough to start.
    receive_packet(state, voice.next(0, 1, 1), START);
    receive_packet(state, voice.next(0, 1, 2), START);
    float loud = 0;
    // Six blocks use up exactly three frames. A seventh would find the buffer empty and set
    // concealed to 1, spoiling the check below.
    for (int i = 0; i < 6; ++i) loud = std::max(loud, block_rms(state));
    EXPECT_TRUE(s.started);
    EXPECT_GT(loud, 0.1f);
    EXPECT_EQ(s.concealed, 0);
}

TEST(Playback, ATooDeepBufferCatchesUp) {
    ReceiveState state(SMALL_ROOM_MEMBERS);
    test::VoiceSource voice;
    receive_packet(state, voice.next(0, 1, 0), START);
    auto& s = state.streams.begin()->second;
    // Set by hand so that the stream counts as playing while the queue builds up.
    s.started = true;
    for (std::uint16_t q = 1; q < 10; ++q) receive_packet(state, voice.next(0, 1, q), START);
    // The simultaneous arrivals have lowered the target to 2; it is put back so that the numbers
    // below hold.
    s.target = 3;
    ASSERT_EQ(s.size, 10u);  // target + 7
    block_rms(state);
    // Ten are trimmed to target + 4 = 7, which moves the base to 3; playing one packet makes it 4
    // and leaves six.
    EXPECT_EQ(s.base, 4);  // three dropped, one played
    EXPECT_EQ(s.size, 6u);
}

TEST(Playback, ALostPacketIsRebuiltFromTheNextOne) {
    ReceiveState state(SMALL_ROOM_MEMBERS);
    test::VoiceSource voice;
    // Six positions: within the depth the buffer allows, so nothing is trimmed.
    for (std::uint16_t q = 0; q < 6; ++q) {
        // Packet 4 is encoded like the others and only then withheld, so the source's sequence
        // runs on and packet 5 can carry the redundancy for it.
        auto p = voice.next(0, 1, q);
        if (q != 4) receive_packet(state, p, START);
    }
    auto& s = state.streams.begin()->second;
    ASSERT_FALSE(s.at(4));
    std::vector<float> rms;
    for (int i = 0; i < 12; ++i) rms.push_back(block_rms(state));
    // Frame 4 is blocks 8 and 9: not silent.
    EXPECT_GT(rms[8], 0.1f);
    // Both halves are checked, as a frame that was only partly rebuilt would go silent in the
    // second block.
    EXPECT_GT(rms[9], 0.1f);
    // Twelve blocks take exactly six frames. Packet 5 served twice, for the lost frame and for its
    // own, and the rebuilding didn't count as concealment.
    EXPECT_EQ(s.size, 0u);
    EXPECT_EQ(s.concealed, 0);
}

TEST(Mixing, DeafenGainAndLimit) {
    ReceiveState state(SMALL_ROOM_MEMBERS);
    test::VoiceSource voice(0.7f);
    // Set before the member has any stream; the stream has to pick it up when its first packet
    // arrives.
    set_gain(state, 1, 0, 2.0f);
    for (std::uint16_t q = 0; q < 10; ++q) receive_packet(state, voice.next(0, 1, q), START);
    EXPECT_EQ(state.streams.begin()->second.gain, 2.0f);
    std::vector<ActiveCue> cues{{cue_table()[4], 0, 1.0f}};
    std::array<float, 480> ref;
    float loudest = 0;
    // The voice goes on being decoded while deafened: these four blocks use up two frames that are
    // never heard.
    for (int i = 0; i < 4; ++i) mix_block(state, cues, true, ref);
    // Deafened: only the cue is heard, at its own peak level at most.
    EXPECT_LE(test::peak(state.mix.data(), state.mix.size()), 0.106f);
    EXPECT_GT(test::peak(state.mix.data(), state.mix.size()), 0.0f);
    cues.clear();
    // Undeafened: heard at once, loud, and limited below 1.
    mix_block(state, cues, false, ref);
    loudest = test::peak(state.mix.data(), state.mix.size());
    EXPECT_GT(loudest, 0.8f);
    EXPECT_LT(loudest, 1.0f);
    // The reference is the mean of left and right after limiting: its sample 7 belongs to samples
    // 14 and 15 of the interleaved mix.
    EXPECT_FLOAT_EQ(ref[7], 0.5f * (state.mix[14] + state.mix[15]));
}

// Kind 1 makes a two-channel decoder. Four packets last for the eight blocks played, so the block
// measured at the end is still real sound and not concealment.
TEST(Mixing, StereoStreamsKeepTheirChannels) {
    ReceiveState state(SMALL_ROOM_MEMBERS);
    test::VoiceSource sound(0.3f, 2);
    for (std::uint16_t q = 0; q < 4; ++q) receive_packet(state, sound.next(1, 9, q), START);
    for (int i = 0; i < 8; ++i) block_rms(state);
    EXPECT_GT(test::rms(state.mix.data(), state.mix.size()), 0.1f);
    EXPECT_EQ(state.streams.begin()->second.channels, 2);
}

TEST(Streams, ForgetMemberAndTheBound) {
    ReceiveState state(SMALL_ROOM_MEMBERS);
    set_gain(state, 4, 0, 0.5f);
    set_gain(state, 4, 1, 0.25f);
    set_gain(state, 5, 0, 1.5f);
    receive_packet(state, raw_packet(0, 4, 0), START);
    receive_packet(state, raw_packet(1, 4, 0), START);
    receive_packet(state, raw_packet(0, 5, 0), START);
    EXPECT_EQ(state.streams.at(stream_key(4, 1)).gain, 0.25f);
    // Both streams and both gains of slot 4 go; slot 5 keeps one of each.
    forget_member(state, 4);
    EXPECT_EQ(state.streams.size(), 1u);
    EXPECT_EQ(state.gains.size(), 1u);
    // Whoever gets slot 4 next must not inherit the 0.5 set for the member before.
    receive_packet(state, raw_packet(0, 4, 7), START);
    EXPECT_EQ(state.streams.at(stream_key(4, 0)).gain, 1.0f);

    // Slots 1 and 2 take all six places with their three kinds; slots 3 to 5 are refused.
    ReceiveState bounded(2);  // two members: six streams
    for (std::uint16_t slot = 1; slot <= 5; ++slot)
        for (std::uint8_t kind = 0; kind < 3; ++kind) receive_packet(bounded, raw_packet(kind, slot, 0), START);
    EXPECT_EQ(bounded.streams.size(), 6u);
    forget_member(bounded, 1);
    // Forgetting slot 1 freed three places, so a newcomer is accepted: 6 − 3 + 1 = 4.
    receive_packet(bounded, raw_packet(0, 9, 0), START);
    EXPECT_EQ(bounded.streams.size(), 4u);
}

// Four checks give two events, as only changes are reported: talking at 10 ms, still so at 249,
// over at 250 and nothing new at 400. Counting the screen sound as well would double both events.
TEST(Talking, ReportedWhileVoicePacketsArrive) {
    ReceiveState state(SMALL_ROOM_MEMBERS);
    std::vector<std::pair<std::uint16_t, bool>> events;
    AudioObserver observer = [&](const AudioEvent& e) {
        const auto& t = std::get<Talking>(e);
        events.emplace_back(std::get<Member>(t.who).slot, t.talking);
    };
    receive_packet(state, raw_packet(0, 3, 0), START);
    receive_packet(state, raw_packet(1, 3, 0), START);  // screen sound is not talking
    update_talking(state, observer, START + 10ms);
    update_talking(state, observer, START + 249ms);
    update_talking(state, observer, START + 250ms);
    update_talking(state, observer, START + 400ms);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair(std::uint16_t{3}, true));
    EXPECT_EQ(events[1], std::make_pair(std::uint16_t{3}, false));
}

TEST(FillOutput, KeepsFortyMillisecondsQueuedWithTheServersBufferOrWhatTheServerAsksFor) {
    struct Row {
        const char* name;
        // Blocks are 960 samples, so the fill overshoots to the next whole one: a lead of 2400
        // gives 2880. After 1000 are played, 1880 remain and one block makes 2840. With a lead of
        // 3840, 2840 needs two blocks and ends at 4760, since 3800 is still short.
        std::uint32_t buffer_us, request_us;
        // Whole 10 ms blocks up to the lead, then again after 1000 samples
        // have been played.
        std::size_t filled, refilled;
    } rows[] = {
        {"nothing granted known", 0, 0, 3840, 4760},
        {"small requests, no buffer known", 0, 5'000, 3840, 4760},
        {"the server holds 20 ms of the 40", 20'000, 5'000, 2880, 2840},  // one request and two cycles: 2400
        {"the server holds more than 40 ms", 50'000, 5'000, 2880, 2840},
        {"the server holds 10 ms of the 40", 10'000, 5'000, 2880, 3800},  // 30 ms
        {"50 ms requests", 20'000, 50'000, 6720, 7640},                    // one request and two cycles
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ReceiveState state(SMALL_ROOM_MEMBERS);
        std::vector<ActiveCue> cues;
        AudioShared shared;
        AudioSettings settings;
        VoiceProcessor processor = processor_config(settings);
        // The consumer end stands in for the device: popping from it is what makes room for the
        // second fill.
        auto [producer, consumer] = make_sample_ring(OUTPUT_RING_SAMPLES);
        AudioOutput output;
        output.samples = std::move(producer);
        output.server.buffer_us = row.buffer_us;
        output.server.request_us = row.request_us;
        // There are no streams, yet silent blocks are pushed just the same; the lead doesn't
        // depend on someone talking.
        fill_output(state, cues, output, processor, shared);
        EXPECT_EQ(output.samples.len(), row.filled);
        std::vector<float> drain(1000);
        consumer.pop(drain);
        fill_output(state, cues, output, processor, shared);
        EXPECT_EQ(output.samples.len(), row.refilled);
    }
}

}  // namespace
}  // namespace tolvenar::audio
