/*
 * Checks the profile page's helpers that compute values without drawing anything. The tests feed
 * them tables of inputs or a hand-filled ProfileState and compare the exact texts, colours and
 * sizes that come back. No window or ImGui context is set up, so a helper that starts to draw or
 * measure text no longer fits here. The tables name their rows through SCOPED_TRACE or the failure
 * message, which tells which input broke.
 */
#include "settings_screen/profile_page.h"

#include <gtest/gtest.h>

namespace tolvenar::settings_screen {
namespace {

using decor::DecorCategory;

// The rows agree with gaps of 8 between the cells and a cell size rounded down: 520 less four gaps
// is 488, and a fifth of that is 97.6, so 97. At 100 wide the three columns stay and the cells
// shrink to 28.
TEST(ProfilePage, TheChooserKeepsAtLeastThreeColumns) {
    struct Row {
        const char* name;
        float width;
        int columns;
        float cell;
    };
    const Row rows[] = {
        {"520 wide", 520, 5, 97},
        {"250 wide", 250, 3, 78},
        {"narrower than three cells", 100, 3, 28},
        {"exactly six", 592, 6, 92},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ChooserGrid grid = chooser_grid(row.width);
        EXPECT_EQ(grid.columns, row.columns);
        EXPECT_EQ(grid.cell, row.cell);
    }
}

// Item 13 is the level case, earned at level 12, and item 200 the reward case. Level 50 does not
// open item 200: only holding "marco:pionero" does.
TEST(ProfilePage, LockedItemsSayHowTheyAreEarned) {
    documents::Badge pioneer;
    pioneer.name = "pionero";
    pioneer.label = "Pioneer";
    pioneer.rewards = {"marco:pionero"};
    const std::vector<documents::Badge> catalog{pioneer};
    const std::vector<std::string> none;
    const std::vector<std::string> granted{"marco:pionero"};
    struct Row {
        const char* name;
        std::uint8_t item;
        // A reference, so the vectors named in the rows have to outlive the table.
        const std::vector<std::string>& rewards;
        std::optional<std::uint32_t> level;
        bool levels_off;
        bool with_catalog;
        std::optional<std::string> text;
    };
    const Row rows[] = {
        {"none is always free", 0, none, std::nullopt, false, true, std::nullopt},
        {"below its level", 13, none, 9, false, true, "Unlocked at level 12"},
        {"at its level", 13, none, 12, false, true, std::nullopt},
        {"levels off, a higher level known", 13, none, std::nullopt, true, true,
         "Unlocked at level 12. Turn on levels to earn it."},
        {"no level yet", 13, none, std::nullopt, false, true, "Unlocked at level 12"},
        {"a reward not held", 200, none, 50, false, true, "Earned with the Pioneer badge"},
        {"a reward the catalogue lacks", 200, none, 50, false, false, "Earned with a badge"},
        {"a reward held", 200, granted, std::nullopt, false, true, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decor_lock_text(DecorCategory::Frame, row.item, row.rewards, row.level, row.levels_off,
                                  row.with_catalog ? std::span<const documents::Badge>(catalog)
                                                   : std::span<const documents::Badge>()),
                  row.text);
    }
}

// Both badges grant "marco:a", which must come back once. Restricting empties the list although
// the badges are still in the state.
TEST(ProfilePage, RewardsComeFromOwnBadgesUnlessRestricted) {
    ProfileState state;
    documents::Badge a, b;
    a.rewards = {"placa:b", "marco:a"};
    b.rewards = {"marco:a"};
    state.own_badges = {a, b};
    EXPECT_EQ(page_owned_rewards(state), (std::vector<std::string>{"marco:a", "placa:b"}));
    state.restricted = true;
    EXPECT_TRUE(page_owned_rewards(state).empty());
}

TEST(ProfilePage, TakeItOnlyForTheCheckedName) {
    ProfileState state;
    state.handle_checked = "bo_9";
    state.handle_may_take = true;
    // The typed text is brought to the checked form first: the "@" signs, the capital and the
    // trailing space do not count.
    EXPECT_TRUE(handle_take_enabled(state, "@@Bo_9 ", ""));
    EXPECT_FALSE(handle_take_enabled(state, "@@Bo_9x", ""));  // typed since the check
    EXPECT_FALSE(handle_take_enabled(state, "bo_9", "bo_9"));  // already held
    state.handle_may_take = false;
    EXPECT_FALSE(handle_take_enabled(state, "bo_9", ""));
}

// Covers Unicode white space as well as ASCII. The space inside "Ana Bo" has to survive, as only
// the ends are trimmed.
TEST(ProfilePage, ThePreviewsNameIsTrimmedOfAnyWhiteSpace) {
    const struct {
        const char* stored;
        const char* shown;
    } rows[] = {
        {"  Ana \t", "Ana"},
        {"\u3000Ana Bo\u00a0", "Ana Bo"},
        {"\u2003\u00a0\n", "Your name"},
        {"", "Your name"},
    };
    for (const auto& row : rows) {
        settings_store::Stored s;
        s.name = row.stored;
        EXPECT_EQ(display_name(s), row.shown) << row.stored;
    }
}

TEST(ProfilePage, CharactersAndCardPresets) {
    EXPECT_EQ(scalar_count(""), 0u);
    EXPECT_EQ(scalar_count("\xc3\xa9"), 1u);
    // The literal is split before "b" because a hex escape takes every hex digit that follows, and
    // "b" is one. Six bytes make three characters.
    EXPECT_EQ(scalar_count("a\xf0\x9f\x98\x80" "b"), 3u);
    const auto three = card_preset_colors(3);
    EXPECT_EQ(three.first, (theme::Rgba{0xF9, 0x73, 0x16, 255}));
    EXPECT_EQ(three.second, (theme::Rgba{0x9D, 0x17, 0x4D, 255}));
    EXPECT_EQ(card_preset_colors(200), card_preset_colors(8));
}

}  // namespace
}  // namespace tolvenar::settings_screen
