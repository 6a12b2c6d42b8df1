// The stage's tiles: people with their cameras and talking rings, and the
// pictures of watched screens.
#pragma once

#include "room/screen_state.h"

#include <imgui.h>

#include <cstdint>

namespace tolvenar::room {

// The member's camera picture while it is live; null otherwise.
const CameraPicture* member_camera_frame(const RoomScreenState& state, std::uint16_t slot);

// Whether a screen's picture was painted, and where inside the rectangle.
struct ScreenPicture {
    bool painted = false;
    ImVec2 min{0, 0}, max{0, 0};
};
// Paints the watched screen of `slot` fitted into the rectangle, or its
// waiting placeholder.
ScreenPicture paint_screen_picture(RoomScreenState& state, ImVec2 min, ImVec2 max, std::uint8_t corner_radius,
                                   std::uint16_t slot);

}  // namespace tolvenar::room
