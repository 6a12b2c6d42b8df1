// The level curve and the texts of the level card.
#include "levels/level_progress.h"

#include <gtest/gtest.h>

namespace tolvenar::levels {
namespace {

const std::string NARROW = "\xe2\x80\xaf";  // U+202F

// The rows come in pairs around a boundary: level 10 ends at 1000 + 55 = 1055, so 1054 is still
// level 10 and 1055 is level 11. The last row checks that the largest XP stops at the level cap
// instead of overflowing.
TEST(LevelCurve, LevelsAndTheirSpans) {
    const struct {
        std::uint64_t xp;
        std::uint32_t level;
    } rows[] = {{0, 1},       {100, 1},      {101, 2},       {202, 2},          {203, 3},
                {1054, 10},   {1055, 11},    {14849, 99},    {14850, 100},      {599399, 999},
                {599400, 1000}, {UINT64_MAX, 4'294'967'294u}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.xp);
        EXPECT_EQ(level_for_xp(row.xp), row.level);
    }
    // Every level ends one below where the next starts, for a wide sweep
    // where the estimate's rounding could slip.
    for (std::uint32_t level = 1; level < 200'000; level += 997) {
        SCOPED_TRACE(level);
        // The last point of the level and the first point of the next are both checked, so an
        // estimate off by one in either direction shows up.
        EXPECT_EQ(level_for_xp(xp_for_level(level) - 1), level);
        EXPECT_EQ(level_for_xp(xp_for_level(level)), level + 1);
    }
}

// 123456 would reveal a separator wrongly put in front, and the 20 digits of UINT64_MAX a first
// group of two.
TEST(LevelCard, GroupedNumbersAndTheXpStillMissing) {
    const struct {
        std::uint64_t n;
        std::string text;
    } numbers[] = {{0, "0"},
                   {100, "100"},
                   {999, "999"},
                   {1000, "1" + NARROW + "000"},
                   {1234567, "1" + NARROW + "234" + NARROW + "567"},
                   {123456, "123" + NARROW + "456"},
                   {UINT64_MAX, "18" + NARROW + "446" + NARROW + "744" + NARROW + "073" + NARROW + "709" + NARROW +
                                    "551" + NARROW + "615"}};
    for (const auto& row : numbers) EXPECT_EQ(format_grouped_number(row.n), row.text) << row.n;

    // At 14850 XP level 100 has just begun and ends at 10000 + 5050 = 15050, hence 200 missing.
    // The last row shows that the missing amount is grouped while the level number is not.
    const struct {
        std::uint64_t xp;
        std::string text;
    } missing[] = {{0, "101 XP to level 2"},
                   {1054, "1 XP to level 11"},
                   {14850, "200 XP to level 101"},
                   {599400, "1" + NARROW + "100 XP to level 1001"}};
    for (const auto& row : missing) EXPECT_EQ(xp_to_next_level_text(row.xp), row.text) << row.xp;
}

// 101 and 14850 are the first points of levels 2 and 100, so the fraction falls back to zero
// there; 100 is the last point of level 1 and stays just short of one.
TEST(LevelCard, ProgressWithinTheLevel) {
    const struct {
        std::uint64_t xp;
        float fraction;
    } rows[] = {{0, 0.f}, {101, 0.f}, {50, 50.f / 101}, {202, 101.f / 102}, {100, 100.f / 101}, {14850, 0.f}};
    for (const auto& row : rows) EXPECT_FLOAT_EQ(level_progress_fraction(row.xp), row.fraction) << row.xp;
    // UINT64_MAX lies far beyond the end of the highest level, so it relies on the cap at 1.
    for (std::uint64_t xp : {std::uint64_t{0}, std::uint64_t{100}, std::uint64_t{599'399}, UINT64_MAX}) {
        EXPECT_GE(level_progress_fraction(xp), 0.f);
        EXPECT_LE(level_progress_fraction(xp), 1.f);
    }
}

}  // namespace
}  // namespace tolvenar::levels
