// Which decorations a person may show: the fixed catalogue of item ids per
// category, the level each gated item needs, and the badge rewards that
// grant the reward items. Other people's announced decorations are shown
// only through `effective_decor`, whatever their peer claims.
#pragma once

#include "wire/records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::decor {

enum class DecorCategory : std::uint8_t { Frame = 0, Effect = 1, Plate = 2, Style = 3, Font = 4 };

// The reward word of each category: "marco", "efecto", "placa", "nombre";
// fonts are never rewards and have none.
std::string_view decor_category_name(DecorCategory category);

// The eleven decoration rewards: the item and its reward id.
struct RewardItem {
    DecorCategory category;
    std::uint8_t item;
    std::string_view reward;
};
extern const std::array<RewardItem, 11> REWARD_ITEMS;

struct DecorLevel {
    DecorCategory category;
    std::uint8_t item;
    std::uint32_t level;
};
// Every level-gated item, by category, levels rising within each.
extern const std::array<DecorLevel, 46> DECOR_LEVELS;

// The translated display name: "None" (frame, effect, plate) or "Normal"
// (style, font) for 0, the catalogue's name, or "" for an unknown id.
std::string decor_item_name(DecorCategory category, std::uint8_t item);
// The English display name, untranslated; empty for an unknown id.
std::string_view decor_item_english_name(DecorCategory category, std::uint8_t item);

// The ids offered in a category in display order: 1..N, then its reward ids.
std::vector<std::uint8_t> decor_item_ids(DecorCategory category);
// Whether someone with these reward ids and level (none: unknown or turned
// off) may show the item. Item 0 is always granted.
bool decor_item_unlocked(DecorCategory category, std::uint8_t item, std::span<const std::string> owned_rewards,
                         std::optional<std::uint32_t> level);
// The record with every item that is not unlocked set to 0; the colours and
// pronouns are kept.
wire::Decor effective_decor(wire::Decor decor, std::span<const std::string> owned_rewards,
                            std::optional<std::uint32_t> level);
// Whether the worn frame, effect, plate or style is a reward item the list grants.
bool wears_reward_decor(const wire::Decor& decor, std::span<const std::string> owned_rewards);

}  // namespace tolvenar::decor
