// The scene runner itself: a room drawn below the window's usual minimum
// size takes the narrow layout, and the picture has the scene's size.
#include "shell/room_scene_test_support.h"

#include "platform/temp_home_for_tests.h"

namespace tolvenar::shell::testing {
namespace {

class RoomScene : public tolvenar::testing::TempHome {};

TEST_F(RoomScene, DrawsTheRoomAtTheChosenSize) {
    auto server = scene_server();
    if (!server && server.error().text.find("cannot start") != std::string::npos) GTEST_SKIP() << server.error().text;
    ASSERT_TRUE(server.has_value()) << server.error().text;
    room_screen::testing::ScriptedRoom room;
    std::optional<gui::Picture> shot;
    std::optional<room_screen::RoomLayout> drawn;
    SceneOptions options{.width = 520, .height = 560, .data_dir = data_folder()};
    run_room_scene(*server, room, options,
                   {park_pointer(), settle(), take_picture(shot), until([&](SceneRun& run) {
                        drawn = run.state->drawn_layout;
                        return true;
                    })});
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 520);
    EXPECT_EQ(shot->height, 560);
    EXPECT_EQ(drawn, room_screen::RoomLayout::Narrow);
}

}  // namespace
}  // namespace tolvenar::shell::testing
