/*
 * Checks the card's wording with a table of cases run through badge_card_texts(), with no drawing
 * involved. The rows share one badge whose rewards are replaced for each case, and they vary
 * ownership, goal, usage and worn badge.
 */
#include "settings_screen/badge_card.h"

#include <gtest/gtest.h>

namespace tolvenar::settings_screen {
namespace {

TEST(BadgeCard, TextsTellTheRewardsAndHowFarTheTimeGoalIs) {
    // The description is left unset, so the rows expect an empty string for it. Name and label are
    // equal here.
    documents::Badge badge;
    badge.name = "Pionera";
    badge.label = "Pionera";
    const std::string worn = "Pionera";
    struct Row {
        const char* name;
        std::vector<std::string> rewards;
        bool owned;
        std::optional<std::uint64_t> goal;
        BadgeUsage usage;
        std::optional<std::string> worn;
        BadgeCardTexts expected;
    };
    // The times sit at the edges of the wording. 45,296 seconds exceed the goal of 36,000, so the
    // done part stops at 10 h; 3,660 is one hour and one minute; 59 seconds are still "0 min". An
    // unknown reward id must leave the rewards line absent.
    const std::vector<Row> rows = {
        {"only other kinds of reward", {"insignia:otra"}, true, std::nullopt, {}, std::nullopt,
         {"Pionera", "", std::nullopt, "You have it", std::nullopt}},
        {"the theme", {"app:tema"}, true, std::nullopt, {}, worn,
         {"Pionera", "", "Gives: Make Tolvenar yours: accent color and .css theme", "You're wearing it",
          std::nullopt}},
        {"two in their own order", {"placa:oro", "marco:pionero"}, false, std::nullopt, {}, std::nullopt,
         {"Pionera", "", "Gives: Plate: Gold, Frame: Pioneer", std::nullopt, std::nullopt}},
        {"an owned badge hides its goal", {}, true, 36'000, {true, 45'296}, std::nullopt,
         {"Pionera", "", std::nullopt, "You have it", std::nullopt}},
        {"the done part never passes the goal", {}, false, 36'000, {true, 45'296}, std::nullopt,
         {"Pionera", "", std::nullopt, "Spend 10 h in rooms, in total.", "10 h of 10 h so far"}},
        {"hours and minutes", {}, false, 3'660, {true, 59}, std::nullopt,
         {"Pionera", "", std::nullopt, "Spend 1 h 1 min in rooms, in total.", "0 min of 1 h 1 min so far"}},
        {"usage not shared", {}, false, 3'600, {false, 100}, std::nullopt,
         {"Pionera", "", std::nullopt, "Spend 1 h in rooms, in total.",
          "To get it, share your usage time in Settings → Friends and privacy."}},
    };
    for (const Row& row : rows) {
        // Adds the row's name to the failure messages of the checks below, which otherwise would
        // not tell which case they belong to.
        SCOPED_TRACE(row.name);
        badge.rewards = row.rewards;
        // The entry holds a reference to `badge`, so it sees the rewards just assigned.
        const BadgeCardTexts texts = badge_card_texts({badge, row.owned, row.goal}, row.worn, row.usage);
        EXPECT_EQ(texts.title, row.expected.title);
        EXPECT_EQ(texts.description, row.expected.description);
        // Comparing optionals tells an absent line from an empty one.
        EXPECT_EQ(texts.rewards, row.expected.rewards);
        EXPECT_EQ(texts.status, row.expected.status);
        EXPECT_EQ(texts.progress, row.expected.progress);
    }
}

}  // namespace
}  // namespace tolvenar::settings_screen
