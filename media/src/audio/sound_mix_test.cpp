#include "audio/sound_mix.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tolvenar::audio {
namespace {

// Two programs: A's samples are all 1, B's all 2, so every mixed sample
// tells who was in it.
struct Programs {
    std::array<SoundSource, 2> sources;
    SoundSource& a = sources[0];
    SoundSource& b = sources[1];
    std::vector<float> mixed;

    Programs() {
        a.state = SourceState::Active;
        b.state = SourceState::Active;
    }
    // Mixes one cycle and returns what it added.
    std::vector<float> cycle() {
        const std::size_t before = mixed.size();
        mix_sources(sources, mixed);
        return {mixed.begin() + static_cast<std::ptrdiff_t>(before), mixed.end()};
    }
};

std::vector<float> run(float value, std::size_t n) { return std::vector<float>(n, value); }

std::vector<float> join(std::vector<float> x, const std::vector<float>& y) {
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

TEST(SoundMix, ProgramsStayInLineWhenOneDeliversLater) {
    Programs p;
    p.a.ring.push(run(1, 960));
    p.b.ring.push(run(2, 480));
    EXPECT_EQ(p.cycle(), run(3, 480));  // B's second half is not here yet: A waits
    p.b.ring.push(run(2, 960));
    p.a.ring.push(run(1, 480));
    EXPECT_EQ(p.cycle(), run(3, 960));
    EXPECT_EQ(p.a.ring.len(), 0u);
    EXPECT_EQ(p.b.ring.len(), 0u);
}

TEST(SoundMix, AProgramThatHasDeliveredNothingYetHoldsNobodyUp) {
    Programs p;
    p.a.ring.push(run(1, 960));
    EXPECT_EQ(p.cycle(), run(1, 960));
    p.a.ring.push(run(1, 480));
    p.b.ring.push(run(2, 480));
    EXPECT_EQ(p.cycle(), run(3, 480));
}

TEST(SoundMix, AStalledProgramIsLeftOutAfterTheBoundAndJoinsAgainWhenItDelivers) {
    Programs p;
    p.a.ring.push(run(1, 480));
    p.b.ring.push(run(2, 480));
    EXPECT_EQ(p.cycle(), run(3, 480));
    // B stops delivering: A is held back up to the bound.
    p.a.ring.push(run(1, MIX_LAG_SAMPLES));
    EXPECT_TRUE(p.cycle().empty());
    p.a.ring.push(run(1, 2));
    EXPECT_EQ(p.cycle(), run(1, MIX_LAG_SAMPLES + 2));
    // B comes back: from then on both are in line again.
    p.b.ring.push(run(2, 960));
    p.a.ring.push(run(1, 480));
    EXPECT_EQ(p.cycle(), run(3, 480));
}

TEST(SoundMix, AProgramThatWentAwayPlaysOutItsRestAndFreesItsSource) {
    Programs p;
    p.a.ring.push(run(1, 960));
    p.b.ring.push(run(2, 480));
    p.b.state = SourceState::Ended;
    EXPECT_EQ(p.cycle(), join(run(3, 480), run(1, 480)));
    EXPECT_EQ(p.b.state.load(), SourceState::Free);
    EXPECT_FALSE(p.b.joined);
    // Odd counts wait for the frame's other half.
    p.a.ring.push(run(1, 3));
    EXPECT_EQ(p.cycle().size(), 2u);
    EXPECT_EQ(p.a.ring.len(), 1u);
}

}  // namespace
}  // namespace tolvenar::audio
