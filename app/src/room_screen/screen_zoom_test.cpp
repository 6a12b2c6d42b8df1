#include "room_screen/screen_zoom.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvenar::room_screen {
namespace {

// Where a picture fraction shows inside the tile, as a fraction of the tile.
float on_tile(const ScreenZoom& zoom, float picture, bool x_axis) {
    const ZoomWindow w = visible_window(zoom);
    return x_axis ? (picture - w.x0) / (w.x1 - w.x0) : (picture - w.y0) / (w.y1 - w.y0);
}

TEST(ScreenZoom, WheelZoomsAboutThePointer) {
    ScreenZoom zoom;
    // +50 points at a quarter across, three quarters down.
    ASSERT_TRUE(zoom_about(zoom, zoom_factor_for_scroll(50), 0.25f, 0.75f));
    EXPECT_NEAR(zoom.zoom, std::exp(0.2f), 1e-5);
    // The picture point that was under the pointer is still under it.
    EXPECT_NEAR(on_tile(zoom, 0.25f, true), 0.25f, 1e-5);
    EXPECT_NEAR(on_tile(zoom, 0.75f, false), 0.75f, 1e-5);

    // Again from a zoomed state: the point under the pointer keeps its place.
    const ZoomWindow before = visible_window(zoom);
    const float picture_x = before.x0 + 0.6f * (before.x1 - before.x0);
    ASSERT_TRUE(zoom_about(zoom, 2.0f, 0.6f, 0.5f));
    EXPECT_NEAR(on_tile(zoom, picture_x, true), 0.6f, 1e-5);
}

TEST(ScreenZoom, LimitsAndNoChange) {
    struct Row {
        const char* name;
        ScreenZoom start;
        float factor;
        bool changes;
        ScreenZoom expected;
    };
    const Row rows[] = {
        {"out below 1 returns to the whole picture", {0.3f, 0.7f, 1.5f}, 0.1f, true, {0.5f, 0.5f, 1.0f}},
        {"in stops at 8", {0.5f, 0.5f, 6.0f}, 4.0f, true, {0.5f, 0.5f, 8.0f}},
        {"at 8 going further in", {0.5f, 0.5f, 8.0f}, 2.0f, false, {0.5f, 0.5f, 8.0f}},
        {"a factor of 1", {0.5f, 0.5f, 2.0f}, 1.0f, false, {0.5f, 0.5f, 2.0f}},
        {"zero", {0.5f, 0.5f, 2.0f}, 0.0f, false, {0.5f, 0.5f, 2.0f}},
        {"negative", {0.5f, 0.5f, 2.0f}, -2.0f, false, {0.5f, 0.5f, 2.0f}},
        {"infinite", {0.5f, 0.5f, 2.0f}, INFINITY, false, {0.5f, 0.5f, 2.0f}},
        {"not a number", {0.5f, 0.5f, 2.0f}, NAN, false, {0.5f, 0.5f, 2.0f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScreenZoom zoom = row.start;
        EXPECT_EQ(zoom_about(zoom, row.factor, 0.5f, 0.5f), row.changes);
        EXPECT_NEAR(zoom.zoom, row.expected.zoom, 1e-5);
        EXPECT_NEAR(zoom.centre_x, row.expected.centre_x, 1e-5);
        EXPECT_NEAR(zoom.centre_y, row.expected.centre_y, 1e-5);
    }
}

TEST(ScreenZoom, DragFollowsThePointerUntilTheEdge) {
    ScreenZoom zoom{0.5f, 0.5f, 2.0f};
    // Dragging right by a tenth of the picture moves the window left.
    EXPECT_TRUE(pan_by(zoom, 0.1f, 0));
    EXPECT_NEAR(zoom.centre_x, 0.45f, 1e-6);
    // Far past the edge: the window touches it and stops.
    EXPECT_TRUE(pan_by(zoom, 5.0f, -5.0f));
    EXPECT_NEAR(zoom.centre_x, 0.25f, 1e-6);
    EXPECT_NEAR(zoom.centre_y, 0.75f, 1e-6);
    EXPECT_FALSE(pan_by(zoom, 1.0f, -1.0f));
    const ZoomWindow w = visible_window(zoom);
    EXPECT_NEAR(w.x0, 0.0f, 1e-6);
    EXPECT_NEAR(w.y1, 1.0f, 1e-6);
}

}  // namespace
}  // namespace tolvenar::room_screen
