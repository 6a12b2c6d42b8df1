#include <gtest/gtest.h>

#include "room/typing.h"

namespace tolvenar::room {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const task::SteadyTime T0 = task::SteadyTime(seconds(1000));

TEST(TypingSender, StartsRepeatsEveryThreeSecondsAndStops) {
    TypingSender s;
    using N = std::vector<TypingNotice>;
    EXPECT_EQ(typing_notice_step(s, std::nullopt, false, T0), (N{{std::nullopt, true}}));
    EXPECT_EQ(typing_notice_step(s, std::nullopt, false, T0 + milliseconds(2999)), N{});
    EXPECT_EQ(typing_notice_step(s, std::nullopt, false, T0 + seconds(3)), (N{{std::nullopt, true}}));
    // A change of channel stops the old one first, in one step.
    EXPECT_EQ(typing_notice_step(s, 7, false, T0 + seconds(4)), (N{{std::nullopt, false}, {7, true}}));
    EXPECT_EQ(typing_notice_step(s, 7, true, T0 + seconds(5)), (N{{7, false}}));
    EXPECT_EQ(typing_notice_step(s, 7, true, T0 + seconds(6)), N{});
}

TEST(TypingSender, AStillComposerStopsAfterFiveSeconds) {
    TypingSender s;
    typing_notice_step(s, 4, false, T0);
    EXPECT_FALSE(typing_idle_step(s, T0 + milliseconds(4999)));
    EXPECT_EQ(typing_idle_step(s, T0 + seconds(5)), (TypingNotice{4, false}));
    EXPECT_FALSE(typing_idle_step(s, T0 + seconds(6)));
    EXPECT_TRUE(typing_notice_step(s, 4, true, T0 + seconds(7)).empty());
}

TEST(TypingState, EntriesGoStaleAfterSevenSecondsAndKeepTheirPlace) {
    TypingState state;
    EXPECT_FALSE(state.expire(T0));
    state.update(2, std::nullopt, true, T0);
    state.update(1, std::nullopt, true, T0 + seconds(1));
    state.update(3, 7, true, T0 + seconds(1));
    // Member 2 keeps typing: its first start keeps it first.
    state.update(2, std::nullopt, true, T0 + seconds(3));
    EXPECT_EQ(retire_stale_entries(state, std::nullopt, T0 + seconds(4)), (std::vector<std::uint16_t>{2, 1}));
    EXPECT_EQ(state.expire(T0 + seconds(6)), task::Duration(seconds(2)));

    // A stop for another channel leaves the entry.
    state.update(3, 4, false, T0 + seconds(2));
    EXPECT_EQ(retire_stale_entries(state, 7, T0 + milliseconds(7900)), (std::vector<std::uint16_t>{3}));
    EXPECT_TRUE(retire_stale_entries(state, 7, T0 + seconds(8)).empty());

    // Member 1 last started at 1 s; after a pause of more than 7 s it starts
    // again and goes behind member 2.
    state.update(1, std::nullopt, true, T0 + seconds(9));
    state.update(2, std::nullopt, true, T0 + seconds(9));
    EXPECT_EQ(retire_stale_entries(state, std::nullopt, T0 + seconds(9)), (std::vector<std::uint16_t>{2, 1}));
    state.update(2, std::nullopt, false, T0 + seconds(9));
    EXPECT_EQ(retire_stale_entries(state, std::nullopt, T0 + seconds(9)), (std::vector<std::uint16_t>{1}));
}

}  // namespace
}  // namespace tolvenar::room
