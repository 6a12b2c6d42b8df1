// Which camera picture is live, what a click on a tile does and which part
// of a zoomed screen is shown.
#include "room_screen/stage/tiles.h"

#include "room_screen/room_test_support.h"

#include <gtest/gtest.h>

namespace tolvenar::room_screen {
namespace {

using testing::ScriptedRoom;
using namespace std::chrono_literals;

// Four pixels of four bytes each, which accounts for the 16.
gui::Texture small_texture() {
    return gui::Texture::from_picture(gui::Picture{2, 2, std::vector<std::uint8_t>(16, 200)});
}

// Brackets the 3 s limit from both sides; exactly 3.0 s is already too old, since the comparison
// is strict.
TEST(StageTiles, ACameraIsLiveUnderThreeSeconds) {
    struct Case {
        const char* name;
        std::chrono::milliseconds age;
        bool live;
    } cases[] = {
        {"2.9 s old", 2900ms, true},
        {"3.0 s old", 3000ms, false},
        {"stamped after now", -500ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRoom room;
        RoomScreenState& state = *room.state;
        room.clock->advance(10s);
        // The stamp is counted back from the scripted clock, so the negative age puts it half a
        // second after now.
        state.camera_textures.emplace(3, CameraPicture{small_texture(), state.now() - c.age});
        EXPECT_EQ(member_camera_frame(state, 3) != nullptr, c.live);
    }
    // The own slot reads only the own preview, and only while the camera runs.
    ScriptedRoom room;
    // Slot 2 is given both a received frame and an own preview while the camera is not switched
    // on, so a null result shows that neither one is used.
    room.state->camera_textures.emplace(2, CameraPicture{small_texture(), room.state->now()});
    room.state->own_camera_frame = CameraPicture{small_texture(), room.state->now()};
    EXPECT_EQ(member_camera_frame(*room.state, 2), nullptr);
}

// Each row clicks the tile of slot 3 once. Only the row that starts watching sends a message,
// because focusing a camera changes nothing but local state.
TEST(StageTiles, AClickWatchesAnUnwatchedSharerElseEnlargesALiveCamera) {
    struct Case {
        const char* name;
        bool shares, watched, camera;
        std::vector<std::uint16_t> watched_after;
        StageFocus focus;
        std::vector<std::size_t> sent;  // message tags
    } cases[] = {
        {"a sharer is watched", true, false, true, {3}, StageFocus::none(), {11}},
        {"a watched sharer's camera fills the stage", true, true, true, {3}, StageFocus::camera(3), {}},
        {"a camera fills the stage", false, false, true, {}, StageFocus::camera(3), {}},
        {"nothing to show", false, false, false, {}, StageFocus::none(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRoom room;
        RoomScreenState& state = *room.state;
        if (c.shares) state.members.at(3).share = testing::SCREEN;
        if (c.watched) state.watched_screens = {3};
        if (c.camera) state.camera_textures.emplace(3, CameraPicture{small_texture(), state.now()});
        // Set beforehand so that the reset made by focusing a camera can be seen.
        state.focus_activity_at = state.now();
        member_tile_clicked(state, 3);
        EXPECT_EQ(state.watched_screens, c.watched_after);
        EXPECT_EQ(state.stage_focus, c.focus);
        EXPECT_EQ(room.sent(), c.sent);
        // Checked for the camera rows alone: watching returns before the reset, and a click with
        // nothing to show does not reach it.
        if (c.focus.kind == StageFocus::Kind::Camera) {
            EXPECT_FALSE(state.focus_activity_at);
        }
    }
    // The own tile never watches the own share.
    ScriptedRoom room;
    // There is no live own camera either, so this click has nothing left to do.
    room.state->members.at(2).share = testing::SCREEN;
    member_tile_clicked(*room.state, 2);
    EXPECT_TRUE(room.state->watched_screens.empty());
}

// Zooms are written as centre x, centre y and factor. Held at 8, the window is 1/8 wide, which
// around 0.5 is 0.4375 to 0.5625. A factor of 0.5 is raised to 1, and the centre at 0.2 is then
// pushed to 0.5.
TEST(StageTiles, AZoomShowsItsWindowPushedInsideThePicture) {
    struct Case {
        const char* name;
        std::optional<ScreenZoom> zoom;
        bool controlling;
        SourceArea area;
    } cases[] = {
        {"no zoom", std::nullopt, false, {}},
        {"zoom 4 near a corner", ScreenZoom{0.1f, 0.9f, 4}, false, {0, 0.75f, 0.25f, 1}},
        {"zoom past 8 is held at 8", ScreenZoom{0.5f, 0.5f, 20}, false, {0.4375f, 0.4375f, 0.5625f, 0.5625f}},
        {"a zoom below 1 shows everything", ScreenZoom{0.2f, 0.2f, 0.5f}, false, {}},
        {"a controlled screen shows everything", ScreenZoom{0.1f, 0.9f, 4}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRoom room;
        if (c.zoom) room.state->screen_zooms[3] = *c.zoom;
        // The same zoom as in the corner row, so the full area can only come from the control.
        if (c.controlling) room.state->controlling = 3;
        const SourceArea got = screen_source_area(*room.state, 3);
        EXPECT_NEAR(got.u0, c.area.u0, 1e-6f);
        EXPECT_NEAR(got.v0, c.area.v0, 1e-6f);
        EXPECT_NEAR(got.u1, c.area.u1, 1e-6f);
        EXPECT_NEAR(got.v1, c.area.v1, 1e-6f);
    }
}

}  // namespace
}  // namespace tolvenar::room_screen
