/*
 * Supplies steady and wall time from two process-wide clock pointers, each falling back to the
 * system's clock on its own while it is null.
 */
#include "channel_page/page_clock.h"

#include "community/keys.h"

#include <chrono>

namespace tolvenar::channel_page {

namespace {
// Borrowed, not owned: a clock must outlive the reads made through it, or be replaced first.
const task::SteadyClock* g_steady = nullptr;
const task::WallClock* g_wall = nullptr;
}  // namespace

void use_page_clocks(const task::SteadyClock* steady, const task::WallClock* wall) {
    g_steady = steady;
    g_wall = wall;
}

task::SteadyTime page_steady_now() {
    return g_steady ? g_steady->steady_now() : std::chrono::steady_clock::now();
}

std::uint64_t page_wall_ms() {
    if (g_wall) return community::unix_time_ms(*g_wall);
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace tolvenar::channel_page
