#include <gtest/gtest.h>

#include "room/typing.h"

namespace tolvenar::room {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const task::SteadyTime START = task::SteadyTime(seconds(1000));

TEST(TypingSender, StartsRepeatsEveryThreeSecondsAndStops) {
    TypingSender s;
    using N = std::vector<TypingNotice>;
    EXPECT_EQ(typing_notice_step(s, std::nullopt, false, START), (N{{std::nullopt, true}}));
    EXPECT_EQ(typing_notice_step(s, std::nullopt, false, START + milliseconds(2999)), N{});
    EXPECT_EQ(typing_notice_step(s, std::nullopt, false, START + seconds(3)), (N{{std::nullopt, true}}));
    // A change of channel stops the old one first, in one step.
    EXPECT_EQ(typing_notice_step(s, 7, false, START + seconds(4)), (N{{std::nullopt, false}, {7, true}}));
    EXPECT_EQ(typing_notice_step(s, 7, true, START + seconds(5)), (N{{7, false}}));
    EXPECT_EQ(typing_notice_step(s, 7, true, START + seconds(6)), N{});
}

TEST(TypingSender, AStillComposerStopsAfterFiveSeconds) {
    TypingSender s;
    typing_notice_step(s, 4, false, START);
    EXPECT_FALSE(typing_idle_step(s, START + milliseconds(4999)));
    EXPECT_EQ(typing_idle_step(s, START + seconds(5)), (TypingNotice{4, false}));
    EXPECT_FALSE(typing_idle_step(s, START + seconds(6)));
    EXPECT_TRUE(typing_notice_step(s, 4, true, START + seconds(7)).empty());
}

TEST(TypingState, EntriesGoStaleAfterSevenSecondsAndKeepTheirPlace) {
    TypingState state;
    EXPECT_FALSE(state.expire(START));
    state.update(2, std::nullopt, true, START);
    state.update(1, std::nullopt, true, START + seconds(1));
    state.update(3, 7, true, START + seconds(1));
    // Member 2 keeps typing: its first start keeps it first.
    state.update(2, std::nullopt, true, START + seconds(3));
    EXPECT_EQ(retire_stale_entries(state, std::nullopt, START + seconds(4)), (std::vector<std::uint16_t>{2, 1}));
    EXPECT_EQ(state.expire(START + seconds(6)), task::Duration(seconds(2)));

    // A stop for another channel leaves the entry.
    state.update(3, 4, false, START + seconds(2));
    EXPECT_EQ(retire_stale_entries(state, 7, START + milliseconds(7900)), (std::vector<std::uint16_t>{3}));
    EXPECT_TRUE(retire_stale_entries(state, 7, START + seconds(8)).empty());

    // Member 1 last started at 1 s; after a pause of more than 7 s it starts
    // again and goes behind member 2.
    state.update(1, std::nullopt, true, START + seconds(9));
    state.update(2, std::nullopt, true, START + seconds(9));
    EXPECT_EQ(retire_stale_entries(state, std::nullopt, START + seconds(9)), (std::vector<std::uint16_t>{2, 1}));
    state.update(2, std::nullopt, false, START + seconds(9));
    EXPECT_EQ(retire_stale_entries(state, std::nullopt, START + seconds(9)), (std::vector<std::uint16_t>{1}));
}

}  // namespace
}  // namespace tolvenar::room
