#include "video/vaapi.h"

#include <gtest/gtest.h>

namespace tolvenar::video {
namespace {

using namespace std::chrono_literals;

TEST(VaapiWait, TheDriversAnswersAndTheTimeLeftOnTheEncodersClock) {
    // The clock is a test's, far from the system's: the time left must be
    // measured on it, or the wait is endless or none at all.
    struct Row {
        const char* name;
        VAStatus answer;
        Duration past_deadline;  // how far the clock is beyond the deadline's start
        std::uint64_t want_nanos;
        std::optional<CardPicture> want;  // none: a failure, the hardware is given up
    } rows[] = {
        {"ready", VA_STATUS_SUCCESS, 0ms, 60'000'000, CardPicture::Ready},
        {"late", VA_STATUS_ERROR_TIMEDOUT, 20ms, 40'000'000, CardPicture::Late},
        {"deadline passed: only a look", VA_STATUS_ERROR_TIMEDOUT, 75ms, 0, CardPicture::Late},
        {"no bounded wait in the driver", VA_STATUS_ERROR_UNIMPLEMENTED, 0ms, 60'000'000, std::nullopt},
        {"the card failed", VA_STATUS_ERROR_OPERATION_FAILED, 0ms, 60'000'000, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ManualThreadClock clock;
        const SteadyTime deadline = clock.now() + 60ms;
        clock.advance(row.past_deadline);
        std::vector<std::uint64_t> asked;
        auto waited = wait_for_card(
            [&](std::uint64_t nanos) {
                asked.push_back(nanos);
                return row.answer;
            },
            clock, deadline);
        EXPECT_EQ(asked, std::vector<std::uint64_t>{row.want_nanos});
        if (row.want) {
            ASSERT_TRUE(waited) << waited.error().text;
            EXPECT_EQ(*waited, *row.want);
        } else {
            EXPECT_FALSE(waited);
        }
    }
}

}  // namespace
}  // namespace tolvenar::video
