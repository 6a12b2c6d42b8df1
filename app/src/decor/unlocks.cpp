/*
 * Decides which decoration ids exist, what they are called and who may show them. Ids from 1 up
 * are catalogue items, ids from 200 up are rewards, and 0 means nothing is worn.
 * decor_item_unlocked joins the tables: the id must exist, a reward must be owned, and a row in
 * DECOR_LEVELS must be met. effective_decor applies that test to the five items of a record, and
 * wears_reward_decor reuses it for rewards alone. The only shared state is constant tables, so the
 * functions can be called in any order.
 */
#include "decor/unlocks.h"

#include "i18n/i18n.h"

#include <algorithm>
#include <string_view>

namespace tolvenar::decor {

namespace {

using C = DecorCategory;

// Catalogue items per category: 32 frames, 21 effects, 19 plates, 15 styles, 6 fonts.
constexpr std::array<std::uint8_t, 5> CATALOGUE_SIZE{32, 21, 19, 15, 6};

// Position gives the id: item n is entry n - 1, so frame 1 is "Neon" and frame 30 is "Black hole".
// Reordering any of these name arrays renames existing ids, and each length has to agree with
// CATALOGUE_SIZE.
constexpr std::array<std::string_view, 32> FRAME_NAMES{
    "Neon", "Rainbow", "Flames", "Crown", "Cat ears", "Horns", "Halo", "Wings", "Orbiting stars", "Bubbles",
    "Flower crown", "Frost", "Lightning", "Pixels", "Hearts", "Headphones", "Party hat", "Cherry blossom",
    "Planet ring", "Sound waves", "Christmas hat", "Rocket", "Spikes", "Sun", "Laurel", "Vines", "Gears", "Glitch",
    "Comet", "Black hole", "Gem ring", "Bunny ears"};
constexpr std::array<std::string_view, 21> EFFECT_NAMES{
    "Snow", "Confetti", "Petals", "Sparkles", "Hearts", "Bubbles", "Fireflies", "Rain", "Autumn leaves",
    "Shooting stars", "Music notes", "Waves", "Pixel rain", "Embers", "Butterflies", "Gold coins", "Lanterns",
    "Lightning", "Smoke", "Balloons", "Disco"};
constexpr std::array<std::string_view, 19> PLATE_NAMES{
    "Sunset", "Ocean", "Forest", "Starry night", "Synthwave", "Cherry blossom", "Fire", "Snowy", "Rainbow", "Arcade",
    "Candy", "Lava lamp", "Your colors", "Mint", "Galaxy", "Carbon", "Neon grid", "Aurora", "Code rain"};
constexpr std::array<std::string_view, 15> STYLE_NAMES{
    "Color", "Gradient", "Rainbow", "Neon", "Fire", "Ice", "3D shadow", "Shine", "Wave", "Outline", "Pastel",
    "Glitch", "Chrome", "Toxic", "Sunset"};
constexpr std::array<std::string_view, 6> FONT_NAMES{"Rounded", "Handwritten", "Pixel", "Futuristic", "Marker",
                                                     "Heavy"};

struct RewardName {
    DecorCategory category;
    std::uint8_t item;
    std::string_view name;
};
// Kept apart from the arrays above because ids from 200 up cannot index them. Each row pairs with
// the row of REWARD_ITEMS that has the same category and item; a reward added there needs a name
// here too.
constexpr std::array<RewardName, 11> REWARD_NAMES{{
    {C::Frame, 200, "Pioneer"},
    {C::Frame, 201, "Legend"},
    {C::Frame, 202, "Guardian"},
    {C::Frame, 203, "Stellar"},
    {C::Effect, 200, "Aurora"},
    {C::Effect, 201, "Golden rain"},
    {C::Effect, 202, "Galaxy"},
    {C::Plate, 200, "Constellation"},
    {C::Plate, 201, "Gold"},
    {C::Style, 200, "Gold"},
    {C::Style, 201, "Holographic"},
}};

// Both fields are compared because item numbers repeat across categories: 200 is a frame, an
// effect, a plate and a style. Null means the item is not a reward; otherwise the pointer stays
// valid, as it points into a static table.
const RewardItem* reward_item(DecorCategory category, std::uint8_t item) {
    for (const RewardItem& reward : REWARD_ITEMS)
        if (reward.category == category && reward.item == item) return &reward;
    return nullptr;
}

// Item 0 is not in the catalogue, so a caller that accepts it must test for it first.
bool in_catalogue(DecorCategory category, std::uint8_t item) {
    const auto index = static_cast<std::size_t>(category);
    // An enum can hold a value outside its enumerators, which would index past the array.
    if (index >= CATALOGUE_SIZE.size()) return false;
    return (item >= 1 && item <= CATALOGUE_SIZE[index]) || reward_item(category, item) != nullptr;
}

}  // namespace

// The reward ids are compared byte for byte with the owned list, so changing one takes the item
// away from whoever holds the old id.
const std::array<RewardItem, 11> REWARD_ITEMS{{
    {C::Frame, 200, "marco:pionero"},
    {C::Frame, 201, "marco:leyenda"},
    {C::Frame, 202, "marco:guardian"},
    {C::Frame, 203, "marco:estelar"},
    {C::Effect, 200, "efecto:aurora"},
    {C::Effect, 201, "efecto:lluvia-dorada"},
    {C::Effect, 202, "efecto:galaxia"},
    {C::Plate, 200, "placa:constelacion"},
    {C::Plate, 201, "placa:oro"},
    {C::Style, 200, "nombre:dorado"},
    {C::Style, 201, "nombre:holografico"},
}};

std::string_view decor_category_name(DecorCategory category) {
    switch (category) {
    case C::Frame: return "marco";
    case C::Effect: return "efecto";
    case C::Plate: return "placa";
    case C::Style: return "nombre";
    case C::Font: return "";
    }
    return "";
}

std::string_view decor_item_english_name(DecorCategory category, std::uint8_t item) {
    // Handling 0 first also keeps item - 1 below from going under the start of an array.
    if (item == 0) {
        switch (category) {
        case C::Frame: case C::Effect: case C::Plate: return "None";
        case C::Style: case C::Font: return "Normal";
        }
        return "";
    }
    // Rewards come before the arrays: id 200 lies past the end of each of them and would come out
    // as an empty name.
    for (const RewardName& reward : REWARD_NAMES)
        if (reward.category == category && reward.item == item) return reward.name;
    auto from = [item](auto& names) -> std::string_view { return item <= names.size() ? names[item - 1] : ""; };
    switch (category) {
    case C::Frame: return from(FRAME_NAMES);
    case C::Effect: return from(EFFECT_NAMES);
    case C::Plate: return from(PLATE_NAMES);
    case C::Style: return from(STYLE_NAMES);
    case C::Font: return from(FONT_NAMES);
    }
    return "";
}

std::string decor_item_name(DecorCategory category, std::uint8_t item) {
    const std::string_view english = decor_item_english_name(category, item);
    // An empty name is returned as it is, so tr is never asked to translate an unknown item.
    return english.empty() ? std::string() : std::string(tr(english));
}

// An item without a row here needs no level, such as frame 1. The rows are searched by category
// and item, so their order does not affect the result.
const std::array<DecorLevel, 46> DECOR_LEVELS{{
    {C::Frame, 25, 5},   {C::Frame, 9, 8},    {C::Frame, 26, 10},  {C::Frame, 13, 12},  {C::Frame, 3, 15},
    {C::Frame, 32, 18},  {C::Frame, 19, 20},  {C::Frame, 4, 25},   {C::Frame, 8, 30},   {C::Frame, 22, 35},
    {C::Frame, 24, 40},  {C::Frame, 28, 45},  {C::Frame, 27, 50},  {C::Frame, 29, 60},  {C::Frame, 31, 80},
    {C::Frame, 30, 100}, {C::Effect, 20, 5},  {C::Effect, 12, 8},  {C::Effect, 16, 12}, {C::Effect, 10, 15},
    {C::Effect, 14, 20}, {C::Effect, 15, 25}, {C::Effect, 17, 30}, {C::Effect, 19, 40}, {C::Effect, 18, 55},
    {C::Effect, 21, 75}, {C::Plate, 14, 5},   {C::Plate, 4, 10},   {C::Plate, 5, 15},   {C::Plate, 10, 20},
    {C::Plate, 12, 25},  {C::Plate, 16, 30},  {C::Plate, 17, 40},  {C::Plate, 15, 50},  {C::Plate, 18, 65},
    {C::Plate, 19, 90},  {C::Style, 15, 6},   {C::Style, 3, 10},   {C::Style, 4, 15},   {C::Style, 8, 20},
    {C::Style, 9, 25},   {C::Style, 14, 35},  {C::Style, 13, 50},  {C::Style, 12, 70},  {C::Font, 3, 10},
    {C::Font, 4, 15},
}};

std::vector<std::uint8_t> decor_item_ids(DecorCategory category) {
    std::vector<std::uint8_t> ids;
    const auto index = static_cast<std::size_t>(category);
    if (index >= CATALOGUE_SIZE.size()) return ids;
    // The counter is 8 bits wide, so a category size of 255 would wrap it to 0 and the loop would
    // not end. Sizes must also stay below 200 to keep clear of the reward ids.
    for (std::uint8_t item = 1; item <= CATALOGUE_SIZE[index]; ++item) ids.push_back(item);
    for (const RewardItem& reward : REWARD_ITEMS)
        if (reward.category == category) ids.push_back(reward.item);
    return ids;
}

bool decor_item_unlocked(DecorCategory category, std::uint8_t item, std::span<const std::string> owned_rewards,
                         std::optional<std::uint32_t> level) {
    if (item != 0 && !in_catalogue(category, item)) return false;
    // Owning the reward is necessary but does not grant the item yet; the level table is still
    // consulted below.
    if (const RewardItem* reward = reward_item(category, item)) {
        if (std::find(owned_rewards.begin(), owned_rewards.end(), reward->reward) == owned_rewards.end()) return false;
    }
    // The first matching row decides. Frame 30 needs 100, so 99 is refused, and so is a missing
    // level. No reward id has a row, so an owned reward falls through to true.
    for (const DecorLevel& row : DECOR_LEVELS)
        if (row.category == category && row.item == item) return level && *level >= row.level;
    return true;
}

// The record is taken by value, so the caller's copy keeps the items that are blanked here.
wire::Decor effective_decor(wire::Decor decor, std::span<const std::string> owned_rewards,
                            std::optional<std::uint32_t> level) {
    auto keep = [&](DecorCategory category, std::uint8_t& item) {
        if (!decor_item_unlocked(category, item, owned_rewards, level)) item = 0;
    };
    keep(C::Frame, decor.frame);
    keep(C::Effect, decor.effect);
    keep(C::Plate, decor.plate);
    keep(C::Style, decor.name_style);
    keep(C::Font, decor.name_font);
    return decor;
}

bool wears_reward_decor(const wire::Decor& decor, std::span<const std::string> owned_rewards) {
    // Fonts are left out because no font is in REWARD_ITEMS.
    const std::array<std::pair<DecorCategory, std::uint8_t>, 4> worn{
        {{C::Frame, decor.frame}, {C::Effect, decor.effect}, {C::Plate, decor.plate}, {C::Style, decor.name_style}}};
    // Passing no level is enough, since reward ids have no level row. The reward_item test comes
    // first so that a free catalogue item, which is also unlocked, does not count.
    for (const auto& [category, item] : worn)
        if (reward_item(category, item) && decor_item_unlocked(category, item, owned_rewards, std::nullopt)) return true;
    return false;
}

}  // namespace tolvenar::decor
