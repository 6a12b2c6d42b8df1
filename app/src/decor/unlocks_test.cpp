/*
 * Checks the unlock rules, the level table and the names against each other. Fixed rows probe the
 * edges of decor_item_unlocked, while loops over DECOR_LEVELS, decor_item_ids and REWARD_ITEMS
 * catch entries that were added to one table and forgotten in another. The tests share no state
 * and can run in any order.
 */
#include "decor/unlocks.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace tolvenar::decor {
namespace {

using C = DecorCategory;
using Rewards = std::vector<std::string>;

// Refusals that concern an id or a reward carry a level of 100 or 1000, so a missing level cannot
// be what fails them. The capitals and the trailing blank pin down that reward ids must match
// exactly.
TEST(DecorUnlocks, GrantsByCatalogueRewardAndLevel) {
    struct Row {
        const char* name;
        DecorCategory category;
        std::uint8_t item;
        Rewards rewards;
        std::optional<std::uint32_t> level;
        bool granted;
    };
    const Row rows[] = {
        {"item 0 with nothing", C::Font, 0, {}, std::nullopt, true},
        {"free frame without a level", C::Frame, 1, {}, std::nullopt, true},
        {"font past the catalogue", C::Font, 7, {"marco:pionero"}, 100, false},
        {"effect past the rewards", C::Effect, 203, {"efecto:galaxia"}, 1000, false},
        {"frame 33 does not exist", C::Frame, 33, {}, 1000, false},
        {"black hole one level short", C::Frame, 30, {}, 99, false},
        {"black hole at its level", C::Frame, 30, {}, 100, true},
        {"gated item without a level", C::Frame, 30, {}, std::nullopt, false},
        {"owned reward, no level", C::Frame, 200, {"marco:pionero"}, std::nullopt, true},
        {"reward in capitals", C::Frame, 200, {"MARCO:PIONERO"}, 100, false},
        {"reward with a trailing blank", C::Frame, 200, {"marco:pionero "}, 100, false},
        {"reward of another item", C::Frame, 201, {"marco:pionero"}, 100, false},
        {"last gated font", C::Font, 4, {}, 15, true},
        {"levels turned off, laurel", C::Frame, 25, {}, std::nullopt, false},
        {"theme reward grants no decoration", C::Plate, 201, {"app:tema"}, 100, false},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, since all rows share one expectation.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decor_item_unlocked(row.category, row.item, row.rewards, row.level), row.granted);
    }
}

// A repeated item would be a silent mistake, because the lookup stops at the first matching row.
// The loop also refuses a level row for an id that decor_item_ids does not offer.
TEST(DecorUnlocks, LevelTableMatchesTheCatalogue) {
    std::set<std::pair<int, int>> seen;
    std::optional<std::pair<int, std::uint32_t>> previous;
    for (const DecorLevel& row : DECOR_LEVELS) {
        EXPECT_TRUE(seen.insert({static_cast<int>(row.category), row.item}).second);
        const auto ids = decor_item_ids(row.category);
        EXPECT_NE(std::find(ids.begin(), ids.end(), row.item), ids.end());
        // Levels are compared only within a category: the step from frame 30 at level 100 to
        // effect 20 at level 5 is allowed. Equal levels in one category fail.
        if (previous && previous->first == static_cast<int>(row.category)) {
            EXPECT_GT(row.level, previous->second);
        }
        previous = std::pair{static_cast<int>(row.category), row.level};
    }
    // 32 catalogue frames plus 4 rewards make 36; fonts have 6 and no rewards.
    EXPECT_EQ(decor_item_ids(C::Frame).size(), 36u);
    EXPECT_EQ(decor_item_ids(C::Font).size(), 6u);
}

TEST(DecorUnlocks, EffectiveDecorBlanksOnlyLockedItems) {
    // At level 12 without rewards, frame 30 (level 100) and plate 200 (a reward) must go. Effect 1
    // is free, and style 3 and font 3 need level 10, so those stay.
    wire::Decor worn{30, 1, 200, 3, 3, wire::Array<6>{1, 2, 3, 4, 5, 6}, "she/her"};
    const wire::Decor shown = effective_decor(worn, Rewards{}, 12);
    EXPECT_EQ(shown.frame, 0);
    EXPECT_EQ(shown.effect, 1);
    EXPECT_EQ(shown.plate, 0);
    EXPECT_EQ(shown.name_style, 3);
    EXPECT_EQ(shown.name_font, 3);
    EXPECT_EQ(shown.colors, worn.colors);
    EXPECT_EQ(shown.pronouns, "she/her");
}

// The first case wears a reward frame but owns a reward for an effect. The last owns a frame
// reward but wears frame 5, an ordinary item, so owning alone is not enough.
TEST(DecorUnlocks, WearsRewardOnlyWhenOwned) {
    EXPECT_FALSE(wears_reward_decor(wire::Decor{200, 0, 0, 0, 0, {}, {}}, Rewards{"efecto:aurora"}));
    EXPECT_TRUE(wears_reward_decor(wire::Decor{0, 201, 0, 0, 0, {}, {}}, Rewards{"efecto:lluvia-dorada"}));
    EXPECT_FALSE(wears_reward_decor(wire::Decor{5, 0, 0, 0, 0, {}, {}}, Rewards{"marco:pionero"}));
}

TEST(DecorUnlocks, NamesItemsAndCategories) {
    struct Row {
        DecorCategory category;
        std::uint8_t item;
        const char* name;
    };
    // The expected names are the English ones, so these rows hold only while tr returns its text
    // unchanged.
    const Row rows[] = {
        {C::Frame, 0, "None"},     {C::Plate, 0, "None"},        {C::Style, 0, "Normal"},
        {C::Font, 0, "Normal"},    {C::Frame, 33, ""},           {C::Font, 200, ""},
        {C::Frame, 30, "Black hole"}, {C::Frame, 203, "Stellar"}, {C::Effect, 201, "Golden rain"},
        {C::Plate, 13, "Your colors"}, {C::Style, 201, "Holographic"}, {C::Font, 3, "Pixel"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(static_cast<int>(row.category)) + "/" + std::to_string(row.item));
        EXPECT_EQ(decor_item_name(row.category, row.item), row.name);
    }
    // Every offered id has a name.
    for (const C category : {C::Frame, C::Effect, C::Plate, C::Style, C::Font})
        for (const std::uint8_t item : decor_item_ids(category)) EXPECT_FALSE(decor_item_name(category, item).empty());
    EXPECT_EQ(decor_category_name(C::Frame), "marco");
    EXPECT_EQ(decor_category_name(C::Style), "nombre");
    EXPECT_EQ(decor_category_name(C::Font), "");
    // Ties each reward id to its category word, so "marco:" can only stand on a frame, and shows
    // that the reward alone unlocks its item without any level.
    for (const RewardItem& reward : REWARD_ITEMS) {
        SCOPED_TRACE(std::string(reward.reward));
        EXPECT_TRUE(reward.reward.starts_with(std::string(decor_category_name(reward.category)) + ":"));
        EXPECT_TRUE(decor_item_unlocked(reward.category, reward.item, Rewards{std::string(reward.reward)}, std::nullopt));
    }
}

}  // namespace
}  // namespace tolvenar::decor
