// The wait for a picture in the graphics card, apart from the driver so
// that the driver's answers can be played in tests.
#pragma once

#include <va/va.h>

#include <cstdint>
#include <functional>

#include "result/result.h"
#include "video/thread_clock.h"

namespace tolvenar::video {

enum class CardPicture : std::uint8_t {
    Ready,
    Late,  // still in the card at the deadline
};

// Waits through `sync`, the driver's bounded wait given the nanoseconds
// left until `deadline` on `clock`. A driver without a bounded wait is a
// failure, so the caller falls back to OpenH264: its plain wait has no limit.
Result<CardPicture> wait_for_card(const std::function<VAStatus(std::uint64_t)>& sync, const ThreadClock& clock,
                                  SteadyTime deadline);

}  // namespace tolvenar::video
