#include "video/adapt.h"

#include <gtest/gtest.h>

namespace tolvenar::video {
namespace {

using namespace std::chrono_literals;

// Steps a second apart over inputs the test changes between them.
struct Steps {
    AdaptationState state;
    AdaptationInputs in;
    SteadyTime now;

    Steps(std::uint32_t bit_rate, std::uint32_t frame_rate) : state(), now(SteadyTime(100h)) {
        state = AdaptationState::start(bit_rate, frame_rate, now);
        in.watched = true;
    }
    void step() {
        now += 1s;
        (void)adaptation_step(state, in, now);
    }
    std::uint32_t bit_rate() const { return state.applied_bit_rate; }
    std::uint32_t frame_rate() const { return state.applied_frame_rate; }
};

TEST(Adaptation, DropsCutTheRateEveryTwoSecondsDownToTheFloor) {
    Steps run(4'500'000, 30);
    EXPECT_EQ(run.state.bit_rate_floor, 281'250u);
    struct Expect {
        std::uint32_t bit_rate, frame_rate;
    };
    // One step a second, drops in each; a cut at most every two seconds.
    const std::vector<Expect> want = {{3'150'000, 30}, {3'150'000, 30}, {2'205'000, 30}, {2'205'000, 30},
                                      {1'543'500, 15}, {1'543'500, 15}, {1'080'450, 10}, {1'080'450, 10}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        ++run.in.frames_dropped;
        run.step();
        EXPECT_EQ(run.bit_rate(), want[i].bit_rate) << "step " << i;
        EXPECT_EQ(run.frame_rate(), want[i].frame_rate) << "step " << i;
    }
    for (int i = 0; i < 30; ++i) {
        ++run.in.frames_dropped;
        run.step();
    }
    EXPECT_EQ(run.bit_rate(), 281'250u);
    EXPECT_EQ(run.frame_rate(), 10u);
}

TEST(Adaptation, RepeatedKeyFrameRequestsAloneStopAtHalfTheRate) {
    Steps run(4'500'000, 30);
    std::vector<std::uint32_t> rates;
    for (int i = 0; i < 8; ++i) {
        ++run.in.keyframe_requests;
        run.step();
        rates.push_back(run.bit_rate());
    }
    // The third step in a row with new requests cuts; the next allowed cut
    // stops at half of the configured rate.
    EXPECT_EQ(rates, (std::vector<std::uint32_t>{4'500'000, 4'500'000, 3'150'000, 3'150'000, 2'250'000, 2'250'000,
                                                 2'250'000, 2'250'000}));
    EXPECT_EQ(run.frame_rate(), 30u);
}

TEST(Adaptation, RecoveryWaitsFourGoodSecondsThenRisesEveryTwo) {
    Steps run(4'500'000, 30);
    for (int i = 0; i < 7; ++i) {
        ++run.in.frames_dropped;
        run.step();
    }
    ASSERT_EQ(run.bit_rate(), 1'080'450u);
    std::vector<std::uint32_t> rates;
    for (int i = 0; i < 8; ++i) {
        run.step();
        rates.push_back(run.bit_rate());
    }
    EXPECT_EQ(rates, (std::vector<std::uint32_t>{1'080'450, 1'080'450, 1'080'450, 1'080'450, 1'188'495, 1'188'495,
                                                 1'307'345, 1'307'345}));
    for (int i = 0; i < 60; ++i) run.step();
    EXPECT_EQ(run.bit_rate(), 4'500'000u);
    EXPECT_EQ(run.frame_rate(), 30u);
}

TEST(Adaptation, PathFiguresDecide) {
    struct Row {
        const char* name;
        PathReading path;
        std::uint32_t after_one_step;
    } rows[] = {
        {"quiet path", {40, 30, 0, true}, 4'500'000},
        {"queueing delay of 81 ms", {111, 30, 0, true}, 3'150'000},
        {"delay of 80 ms is still fine", {110, 30, 0, true}, 4'500'000},
        {"loss over 10 %", {30, 30, 101, true}, 3'150'000},
        {"figures not measured yet", {500, 30, 900, false}, 4'500'000},
    };
    for (const auto& row : rows) {
        Steps run(4'500'000, 30);
        run.in.path = row.path;
        run.step();
        EXPECT_EQ(run.bit_rate(), row.after_one_step) << row.name;
    }

    // Loss between 2.1 % and 10 % holds the rate where it is, both ways.
    Steps held(4'500'000, 30);
    ++held.in.frames_dropped;
    held.step();
    ASSERT_EQ(held.bit_rate(), 3'150'000u);
    held.in.path = {30, 30, 50, true};
    for (int i = 0; i < 10; ++i) held.step();
    EXPECT_EQ(held.bit_rate(), 3'150'000u);
}

TEST(Adaptation, ProcessingTimeCapsTheFrameRate) {
    Steps run(4'500'000, 30);
    auto pictures = [&](double ms_each) {
        run.in.frames_encoded += 30;
        run.in.processing_micros += static_cast<std::uint64_t>(30 * ms_each * 1000);
        run.step();
        return run.frame_rate();
    };
    EXPECT_EQ(pictures(26), 20u);  // over three quarters of a 33 ms budget
    EXPECT_EQ(pictures(26), 20u);  // within 20 … 37.5 ms of a 50 ms budget
    EXPECT_EQ(pictures(15), 25u);
    EXPECT_EQ(pictures(15), 30u);
    EXPECT_EQ(pictures(15), 30u);
}

TEST(Adaptation, CapsFromTheSourceAndTheCapture) {
    // A camera at 15: both network caps are 10, once the rate is below
    // 60 % and no higher cap is held between 45 % and 60 %.
    Steps camera(500'000, 15);
    EXPECT_EQ(camera.state.bit_rate_floor, 150'000u);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (int i = 0; i < 5; ++i) {
        if (i % 2 == 0) ++camera.in.frames_dropped;
        camera.step();
        seen.emplace_back(camera.bit_rate(), camera.frame_rate());
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                        {350'000, 15}, {350'000, 15}, {245'000, 15}, {245'000, 15}, {171'500, 10}}));

    // A 60-frame share switched to the fallback: everything at most 20.
    Steps fast(8'000'000, 60);
    fast.in.frame_rate_cap = 20;
    fast.step();
    EXPECT_EQ(fast.state.max_frame_rate, 20u);
    EXPECT_EQ(fast.frame_rate(), 20u);
}

TEST(Adaptation, WithoutAudienceOnlyCountersAndTheCaptureCapMove) {
    Steps run(4'500'000, 30);
    run.in.watched = false;
    run.in.frames_dropped = 5;
    run.in.keyframe_requests = 9;
    run.in.frame_rate_cap = 20;
    for (int i = 0; i < 5; ++i) run.step();
    EXPECT_EQ(run.bit_rate(), 4'500'000u);
    EXPECT_EQ(run.frame_rate(), 30u);
    EXPECT_EQ(run.state.max_frame_rate, 20u);
    EXPECT_EQ(run.state.previous_dropped, 5u);
    // Watched again, the old drops are not news.
    run.in.watched = true;
    run.step();
    EXPECT_EQ(run.bit_rate(), 4'500'000u);
    EXPECT_EQ(run.frame_rate(), 20u);
}

}  // namespace
}  // namespace tolvenar::video
