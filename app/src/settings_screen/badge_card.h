// One badge of the catalogue with what it gives and whether the user has
// it, wears it, or how far they are from earning it by time in rooms.
#pragma once

#include "documents/badges.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::settings_screen {

struct BadgeCardEntry {
    const documents::Badge& badge;
    bool owned = false;
    std::optional<std::uint64_t> time_goal;  // seconds in rooms, for a badge earned by time
};

struct BadgeUsage {
    bool shared = false;  // usage time is shared
    std::uint64_t seconds_in_rooms = 0;
};

// What a reward id gives, worded; none for an id of another kind.
std::optional<std::string> reward_text(std::string_view reward);
// "2 h 5 min", "10 h" or "0 min".
std::string duration_text(std::uint64_t seconds);

// The card's texts in order: title, description, rewards line, status lines.
struct BadgeCardTexts {
    std::string title, description;
    std::optional<std::string> rewards;
    std::optional<std::string> status;  // "You have it", "You're wearing it", the time goal
    std::optional<std::string> progress;  // the time done, or the line about sharing usage time
};
BadgeCardTexts badge_card_texts(const BadgeCardEntry& entry, const std::optional<std::string>& worn,
                                const BadgeUsage& usage);

// Draws the card into the available width.
void badge_card(const BadgeCardEntry& entry, const std::optional<std::string>& worn, const BadgeUsage& usage);

}  // namespace tolvenar::settings_screen
