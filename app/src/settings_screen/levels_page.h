// The Levels page: the level header, the level badges by hundreds, the
// challenges with the XP each gives, and the daily sources of XP.
#pragma once

#include "documents/levels.h"
#include "settings_screen/settings_screen.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvenar::settings_screen {

// The program's page on the review site; opening exactly this link counts
// as the review challenge.
inline constexpr std::string_view REVIEW_LINK = "https://alternativeto.net/software/tolvenar/about/";

inline constexpr std::size_t LEVEL_TIERS = 11;

// The XP the page shows for a challenge.
std::uint32_t challenge_xp(const documents::Challenge& challenge);
// The page's wording of a challenge's title.
std::string levels_page_challenge_title(const documents::Challenge& challenge);
// "0–99", "300–399" … "1000+".
std::string tier_caption(std::size_t tier);
// Cells of 58 with 6 between them that fit the width; at least one.
std::size_t badge_columns(float available_width);

void levels_page(SettingsScreenInputs& inputs);

}  // namespace tolvenar::settings_screen
