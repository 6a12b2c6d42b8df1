// The game the user is playing, as friends see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvenar::desktop {

struct ActivityState {
    std::uint32_t pid = 0;            // the game's process
    std::optional<std::string> name;  // none: no game
    std::optional<std::chrono::steady_clock::time_point> checked_at;
    // When the game was first seen under its current name.
    std::optional<std::chrono::steady_clock::time_point> since;
};

}  // namespace tolvenar::desktop
