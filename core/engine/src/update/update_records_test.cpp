/*
 * Checks the outcome channel and the web check's state directly on their structs. Times are passed
 * in as values, so the expiry cases run without waiting. The status table and the cases after it
 * fix which state wins when several are set at once.
 */
#include "update/update_records.h"

#include <gtest/gtest.h>

#include <thread>

namespace tolvenar::update {
namespace {

using namespace std::chrono_literals;

TEST(UpdateOutcome, OneMessageAndASilentThreadCountsAsNothing) {
    auto channel = std::make_shared<UpdateOutcomeChannel>();
    EXPECT_FALSE(try_take_outcome(*channel).has_value()) << "still working";
    {
        OutcomeSender sender(channel);
        sender.send(UpdateOutcome{UpdateOutcome::Kind::Failed, "x", {}});
        sender.send(UpdateOutcome{});  // a second send is dropped
    }
    // The sender has closed the channel by now, yet the stored outcome still comes out, as the
    // closed mark counts only when no outcome is held.
    EXPECT_EQ(try_take_outcome(*channel)->kind, UpdateOutcome::Kind::Failed);

    auto silent = std::make_shared<UpdateOutcomeChannel>();
    // The sender is moved into the thread, and the moved-from ones close nothing. After the join
    // the thread's own sender is gone, so the channel is closed.
    std::thread([sender = OutcomeSender(silent)] {}).join();
    EXPECT_EQ(try_take_outcome(*silent), UpdateOutcome{});
}

TEST(UpdateState, ALastCheckExpiresAtSixtySecondsNotBefore) {
    const task::SteadyTime t0{};
    struct Row {
        const char* name;
        task::SteadyTime now;
        bool kept;
    };
    // At 60 s the age equals the limit and the check is dropped; one second before t0 the age is
    // negative and it stays.
    const Row rows[] = {{"59 s", t0 + 59s, true}, {"60 s", t0 + 60s, false}, {"a clock before it", t0 - 1s, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UpdateState state;
        state.last_check = LastCheck{"https://a", t0, true};
        expire_last_check(state, row.now);
        EXPECT_EQ(state.last_check.has_value(), row.kept);
    }
}

TEST(UpdateState, StatusCodesFollowTheirPrecedence) {
    struct Row {
        const char* name;
        bool packaged, running;
        std::optional<util::Version> downloading, page;
        std::optional<bool> last_ok;
        std::uint8_t code;
    };
    const util::Version v{0, 7, 0};
    // The first four rows also set everything ranked below them, so each passes only if its own
    // state wins.
    const Row rows[] = {
        {"packaged", true, true, v, v, true, 0},
        {"downloading wins over the page", false, true, v, v, true, 2},
        {"running", false, true, std::nullopt, v, true, 1},
        {"on the page", false, false, std::nullopt, v, true, 5},
        {"no check yet", false, false, std::nullopt, std::nullopt, std::nullopt, 1},
        {"latest", false, false, std::nullopt, std::nullopt, true, 3},
        {"failed", false, false, std::nullopt, std::nullopt, false, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UpdateState state;
        state.check_running = row.running;
        state.downloading = row.downloading;
        if (row.page) state.page_release = PageRelease{"https://a", *row.page};
        // Three cases: no value leaves the state without a check, which differs from a failed one.
        if (row.last_ok) state.last_check = LastCheck{"https://a", {}, *row.last_ok};
        EXPECT_EQ(update_status(state, row.packaged).code, row.code);
    }
    UpdateState running;
    running.check_running = true;
    running.last_check = LastCheck{"https://a", {}, true};
    forget_last_check(running);
    EXPECT_TRUE(running.last_check.has_value()) << "a running check keeps it";
    running.check_running = false;
    forget_last_check(running);
    EXPECT_FALSE(running.last_check.has_value());
}

}  // namespace
}  // namespace tolvenar::update
