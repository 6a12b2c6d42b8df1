// The Unix-seconds clock and the stamp rule that makes the time stamps of
// signed statements strictly increase within one run, across threads and
// across a clock that is set back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tolvenar::util {

// The last stamp given to a signed statement; never stored.
extern std::atomic<std::uint64_t> LAST_STAMP;

// Whole seconds since 1970; 0 for any time before that.
std::uint64_t unix_seconds_at(std::chrono::system_clock::time_point time);
std::uint64_t unix_seconds_now();

// The next stamp when the clock reads `now`: `now` itself when it is above
// every earlier stamp, else one more than the last.
std::uint64_t take_stamp(std::uint64_t now);
std::uint64_t take_stamp();

}  // namespace tolvenar::util
