// How long the whole X session has gone without keyboard or mouse input,
// whichever program got it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tolvenar::desktop {

inline constexpr std::uint32_t AWAY_AFTER_MS = 600'000;

// Ten minutes or more between the last input and now, on a millisecond
// tick that wraps around.
constexpr bool idle_long_enough(std::uint32_t now_tick, std::uint32_t last_input_tick) {
    return static_cast<std::uint32_t>(now_tick - last_input_tick) >= AWAY_AFTER_MS;
}

// Milliseconds since the session's last input on $DISPLAY, asked of the
// server now; none without a server or its screen-saver extension. No
// connection is kept, so a server that goes away costs nothing.
std::optional<std::uint32_t> query_session_idle_ms(const char* display = nullptr);

// The same for the logic pass: asked at most once a second, counted on
// from the last answer in between. One thread only.
std::optional<std::uint32_t> session_idle_ms(std::chrono::steady_clock::time_point now);

}  // namespace tolvenar::desktop
