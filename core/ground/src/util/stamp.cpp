#include "util/stamp.h"

namespace tolvenar::util {

std::atomic<std::uint64_t> LAST_STAMP{0};

std::uint64_t unix_seconds_at(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t unix_seconds_now() { return unix_seconds_at(std::chrono::system_clock::now()); }

std::uint64_t take_stamp(std::uint64_t now) {
    std::uint64_t previous = LAST_STAMP.load();
    while (previous < now && !LAST_STAMP.compare_exchange_weak(previous, now)) {
    }
    if (previous < now) return now;
    // The clock has not moved past the last stamp (same second, or set back).
    return LAST_STAMP.fetch_add(1) + 1;
}

std::uint64_t take_stamp() { return take_stamp(unix_seconds_now()); }

}  // namespace tolvenar::util
