// What the user does to a watched screen: control it when its sharer
// granted control, else zoom and pan it.
#pragma once

#include "room_screen/screen_state.h"
#include "widgets/interaction.h"

#include <imgui.h>

#include <cstdint>

namespace tolvenar::room_screen {

// Every frame while this device controls `sharer` and its picture shows:
// the pointer, wheel, keys and text over the picture go to the sharer, read
// in order from the state's `frame_input`. A click on the picture gives it
// the keyboard; the outline is full while it has it.
void remote_control_capture_ui(RoomScreenState& state, ImVec2 region_min, ImVec2 region_max, ImVec2 picture_min,
                               ImVec2 picture_max, std::uint16_t sharer);

// Every frame while the picture shows and is not under control: wheel zoom
// about the pointer, drag to pan, and the reset button at the picture's
// bottom-right corner. True while the pointer is on that button, whose
// click is then no click on the picture.
bool screen_zoom_ui(RoomScreenState& state, ImVec2 region_min, ImVec2 region_max, const widgets::Response& picture,
                    ImVec2 picture_min, ImVec2 picture_max, ImVec2 corner, std::uint16_t sharer);

}  // namespace tolvenar::room_screen
