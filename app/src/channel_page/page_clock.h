// The clocks the channel pages read: the App's, handed over every logic
// pass, so that a page's times agree with its records' (and a test's
// manual clock); the system's until then.
#pragma once

#include "task/clock.h"

#include <cstdint>

namespace tolvenar::channel_page {

void use_page_clocks(const task::SteadyClock* steady, const task::WallClock* wall);
task::SteadyTime page_steady_now();
std::uint64_t page_wall_ms();

}  // namespace tolvenar::channel_page
