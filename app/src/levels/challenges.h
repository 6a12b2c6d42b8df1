// The fixed list of challenges in display order, and their titles.
#pragma once

#include "documents/levels.h"

#include <array>
#include <string>

namespace tolvenar::levels {

inline constexpr std::size_t CHALLENGE_COUNT = 30;

// Every challenge, in the order the levels page lists them.
const std::array<documents::Challenge, CHALLENGE_COUNT>& all_achievements();

// The translated title; kinds outside 1..19 read as the name challenge.
std::string challenge_title(const documents::Challenge& challenge);

}  // namespace tolvenar::levels
