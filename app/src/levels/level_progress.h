// The level curve and what the level card shows of it: the level an amount
// of experience points reaches, the points grouped for reading, the points
// still missing, and the bar of the progress within the current level.
#pragma once

#include <cstdint>
#include <string>

namespace tolvenar::levels {

// The total XP at which level L ends: 100 L + L (L + 1) / 2; level L lasts
// 100 + L points.
std::uint64_t xp_for_level(std::uint32_t level);
// The smallest level L ≥ 1 with xp < xp_for_level(L), at most 4,294,967,294.
std::uint32_t level_for_xp(std::uint64_t xp);

// "1 234 567" with a narrow no-break space (U+202F) between the groups.
std::string format_grouped_number(std::uint64_t n);

// "{xp} XP to level {level}": the points still missing, grouped, and the
// next level; translated.
std::string xp_to_next_level_text(std::uint64_t xp);

// The share of the current level's span that the xp has gained, 0..1.
float level_progress_fraction(std::uint64_t xp);

// A width × 8 bar at the layout's cursor: the surface-4 track and, from its
// left, the gained share (at least 8 wide) in the colour of the level's band.
void level_progress_bar(float width, std::uint64_t xp);

}  // namespace tolvenar::levels
