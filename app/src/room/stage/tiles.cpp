/*
 * Finds a member's camera picture by slot; the pointer returned points into the state's own map,
 * so it must not outlive that entry.
 */
#include "room/stage/tiles.h"

namespace tolvenar::room {

const CameraPicture* member_camera_frame(const RoomScreenState& state, std::uint16_t slot) {
    const auto found = state.camera_textures.find(slot);
    return found == state.camera_textures.end() ? nullptr : &found->second;
}

ScreenPicture paint_screen_picture(RoomScreenState&, ImVec2, ImVec2, std::uint8_t, std::uint16_t) {
    return {};  // FIXME: the stage's screen pictures.
}

}  // namespace tolvenar::room
