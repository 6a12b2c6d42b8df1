/*
 * Checks the stage's geometry with tables of named cases, each compared with boxes worked out by
 * hand. The cases sit at the points where another rule takes over: a cap, a minimum, a tie between
 * column counts, an incomplete last row. SCOPED_TRACE puts the case's name into a failure, so the
 * tables can grow without a test for each row.
 */
#include "room_screen/stage/stage_layout.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tolvenar::room_screen {
namespace {

// The tolerance absorbs float rounding from thirds and from sizes such as 166.4.
void expect_box(const Box& got, const Box& want) {
    EXPECT_NEAR(got.x, want.x, 0.01f);
    EXPECT_NEAR(got.y, want.y, 0.01f);
    EXPECT_NEAR(got.w, want.w, 0.01f);
    EXPECT_NEAR(got.h, want.h, 0.01f);
}

void expect_boxes(const std::vector<Box>& got, const std::vector<Box>& want) {
    // A fatal check, because the loop indexes both vectors by the size of the first. It leaves
    // only this helper, so the remaining cases still run.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("box " + std::to_string(i));
        expect_box(got[i], want[i]);
    }
}

// For three in 1200 × 700, one column scores about 405, two score 596 and three about 395, so two
// win. The one empty cell moves the third by half the pitch of 604, to 302.
TEST(StageLayout, ScreenGridPicksTheBest16By9ColumnsAndCentresTheLastRow) {
    struct Case {
        const char* name;
        std::size_t n;
        Box area;
        std::vector<Box> cells;
    } cases[] = {
        {"one screen fills the area", 1, {10, 20, 800, 450}, {{10, 20, 800, 450}}},
        // One column scores min(1000, 296 × 16/9) ≈ 526, two columns 496.
        {"two in 1000 × 600 stack", 2, {0, 0, 1000, 600}, {{0, 0, 1000, 296}, {0, 304, 1000, 296}}},
        {"two in 1400 × 600 sit side by side", 2, {0, 0, 1400, 600}, {{0, 0, 696, 600}, {704, 0, 696, 600}}},
        {"the third of three is centred under two", 3, {0, 0, 1200, 700},
         {{0, 0, 596, 346}, {604, 0, 596, 346}, {302, 354, 596, 346}}},
        {"four make two rows of two", 4, {0, 0, 1200, 700},
         {{0, 0, 596, 346}, {604, 0, 596, 346}, {0, 354, 596, 346}, {604, 354, 596, 346}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_boxes(screen_grid(c.n, c.area), c.cells);
    }
    // Without the early return for zero, the rows would come out as 0 and the cell height would be
    // divided by it.
    EXPECT_TRUE(screen_grid(0, {0, 0, 100, 100}).empty());
}

// Four columns of a 200 wide area are (200 - 24) / 4 = 44 wide, still above the cap, so the four
// counts tie at 40.
TEST(StageLayout, AnEqualScoreGoesToMoreColumns) {
    // In a tall area the cap of 40 bounds every count from one to four.
    EXPECT_EQ(best_columns(4, 200, 10'000, 16.f / 9.f, 40), 4u);
    // Without a cap one column scores the full 200 and two only 96, so height to spare does not
    // bring more columns.
    EXPECT_EQ(best_columns(3, 200, 10'000, 16.f / 9.f, std::numeric_limits<float>::infinity()), 1u);
    // The search starts at two columns, so a single tile keeps one whatever the area's shape.
    EXPECT_EQ(best_columns(1, 2000, 10, 16.f / 9.f, 420), 1u);
}

// Two in 900 × 500 have cells 446 wide, cut to 420; the block of 848 starts at 450 - 424 = 26.
// Three are bounded by height instead: 246 × 4 / 3 = 328.
TEST(StageLayout, PeopleGridHas4By3TilesCappedAt420AndCentred) {
    struct Case {
        const char* name;
        std::size_t n;
        Box area;
        std::vector<Box> tiles;
    } cases[] = {
        {"one person is capped", 1, {0, 0, 900, 500}, {{240, 92.5f, 420, 315}}},
        {"two sit side by side", 2, {0, 0, 900, 500}, {{26, 92.5f, 420, 315}, {454, 92.5f, 420, 315}}},
        {"the third is centred on the second row", 3, {0, 0, 900, 500},
         {{118, 0, 328, 246}, {454, 0, 328, 246}, {286, 254, 328, 246}}},
        {"an offset area moves the block", 2, {100, 50, 900, 500},
         {{126, 142.5f, 420, 315}, {554, 142.5f, 420, 315}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_boxes(people_grid(c.n, c.area), c.tiles);
    }
}

// In 1000 there is room for five of the nine members. In 100 not even one fits, yet one is shown
// from the left edge, not at a negative offset.
TEST(StageLayout, PeopleStripShowsWhatFitsCentred) {
    struct Case {
        const char* name;
        std::size_t members;
        float width;
        std::size_t shown;
        float first_left;
    } cases[] = {
        {"two members are centred", 2, 1000, 2, (1000 - (8 + 2 * 166.4f)) / 2},
        {"five fit in 1000", 9, 1000, 5, (1000 - (4 * 8 + 5 * 166.4f)) / 2},
        {"a narrow strip still shows one", 4, 100, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tiles = people_strip(c.members, {0, 500, c.width, STRIP_HEIGHT});
        // Stops before tiles[0] is read, in case the strip came back empty.
        ASSERT_EQ(tiles.size(), c.shown);
        EXPECT_NEAR(tiles[0].x, c.first_left, 0.01f);
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            EXPECT_NEAR(tiles[i].x - tiles[0].x, static_cast<float>(i) * STRIP_PITCH, 0.01f);
            EXPECT_EQ(tiles[i].y, 500);
            EXPECT_NEAR(tiles[i].w, 166.4f, 0.001f);
            EXPECT_EQ(tiles[i].h, 104);
        }
    }
}

// Two tiles in 600 could be 222 high and are held to 200; four get 108 from the width; twenty
// would get 16.8 and are raised to 60.
TEST(StageLayout, CameraRowKeepsTilesBetween60AndTheMaximum) {
    struct Case {
        const char* name;
        std::size_t g;
        float width, max_height;
        float height, first_left;
    } cases[] = {
        {"the maximum bounds a short row", 2, 600, 200, 200, (600 - (2 * 800.f / 3 + 8)) / 2},
        {"the width bounds a long row", 4, 600, 200, (600 - 24) / 4.f * 0.75f, 0},
        {"many tiles stay 60 high and run past the edge", 20, 600, 200, 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tiles = camera_row(c.g, 0, 10, c.width, c.max_height);
        ASSERT_EQ(tiles.size(), c.g);
        EXPECT_NEAR(tiles[0].h, c.height, 0.01f);
        EXPECT_NEAR(tiles[0].w, c.height * 4 / 3, 0.01f);
        EXPECT_NEAR(tiles[0].x, c.first_left, 0.01f);
        // Reads a second tile, so a case added here needs g of at least 2.
        EXPECT_NEAR(tiles[1].x - tiles[0].x, tiles[0].w + 8, 0.01f);
    }
    // Twenty tiles of 80 with 19 gaps of 8 take 1752, far beyond the 600 given.
    EXPECT_GT(camera_row(20, 0, 0, 600, 200).back().right(), 600);
}

// One or two people divide the height within limits; from three on the tile height comes from the
// column: (408 - 8) / 2 × 1.25 = 250. The third stays at the left, unlike in the wide grids.
TEST(StageLayout, NarrowGridHasOneOrTwoColumns) {
    struct Case {
        const char* name;
        std::size_t n;
        float width, height;
        std::vector<Box> tiles;
    } cases[] = {
        {"one person takes the height", 1, 400, 500, {{0, 0, 400, 500}}},
        {"two people share the height", 2, 400, 600, {{0, 0, 400, 296}, {0, 304, 400, 296}}},
        {"two people in a short area are 180 high", 2, 400, 300, {{0, 0, 400, 180}, {0, 188, 400, 180}}},
        {"a single column never exceeds 1.4 × width", 1, 100, 1000, {{0, 0, 100, 140}}},
        {"three make two columns, the third at the left", 3, 408, 900,
         {{0, 0, 200, 250}, {208, 0, 200, 250}, {0, 258, 200, 250}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_boxes(narrow_people_grid(c.n, 0, 0, c.width, c.height), c.tiles);
    }
    // Here the share of the height, (600 - 8) / 2, is above the 225 that the width asks for.
    EXPECT_FLOAT_EQ(narrow_screen_height(2, 400, 600), 296);
    EXPECT_FLOAT_EQ(narrow_screen_height(3, 400, 300), 225);  // 16:9 of the width at the least
}

// The tile ends at 220, so the plate starts at 220 - 16 - 16 = 188 and is 24 high in each case.
// With everything present, 300 - 32 - 20 - 64 leaves 184 for the name.
TEST(StageLayout, TheNamePlateMakesRoomForTheIconTagAndLevel) {
    // A 300 × 200 tile at (10, 20); the label is 100 × 16.
    const Box tile{10, 20, 300, 200};
    struct Case {
        const char* name;
        float label_width;
        bool icon, tag;
        std::optional<float> level_room;
        Box plate;
        float name_width, label_x, tag_x, level_x;
    } cases[] = {
        {"the label alone", 100, false, false, std::nullopt, {18, 188, 116, 24}, 100, 26, 126, 126},
        {"the state icon first", 100, true, false, std::nullopt, {18, 188, 136, 24}, 100, 46, 146, 146},
        {"a tag after the label", 100, false, true, std::nullopt, {18, 188, 140, 24}, 100, 26, 126, 150},
        {"the level after the tag", 100, true, true, 40, {18, 188, 200, 24}, 100, 46, 146, 170},
        {"a long label is cut to what is left", 400, true, true, 40, {18, 188, 284, 24}, 184, 46, 230, 254},
        {"nothing left of the label", 400, true, true, 400, {18, 188, 460, 24}, 0, 46, 46, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NamePlate got = tile_name_plate(tile, c.label_width, 16, c.icon, c.tag, c.level_room);
        expect_box(got.plate, c.plate);
        EXPECT_FLOAT_EQ(got.name_width, c.name_width);
        EXPECT_FLOAT_EQ(got.label_x, c.label_x);
        EXPECT_FLOAT_EQ(got.tag_x, c.tag_x);
        // Set even when there is no level: it then equals the plate's content end, 126 for the
        // plain label.
        EXPECT_FLOAT_EQ(got.level_x, c.level_x);
    }
}

}  // namespace
}  // namespace tolvenar::room_screen
