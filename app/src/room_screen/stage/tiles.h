// What the stage and the narrow view draw per member: the member tile, the
// row of live cameras, the picture of a watched screen and the chip of a
// member who shares one; and the two rules behind them, which camera
// picture is live and what a click on a tile does.
#pragma once

#include "room_screen/screen_state.h"
#include "widgets/interaction.h"

#include <imgui.h>

#include <cstdint>

namespace tolvenar::room_screen {

// A camera picture is live while it is under 3 s old.
inline constexpr auto CAMERA_LIVE_FOR = std::chrono::seconds(3);

// The member's camera picture while it is live: the own preview while the
// camera runs, else the newest received frame while it is under 3 s old;
// null otherwise.
const CameraPicture* member_camera_frame(const RoomScreenState& state, std::uint16_t slot);

// Watches the member's screen when it shares one not yet watched; else
// focuses its live camera; else nothing.
void member_tile_clicked(RoomScreenState& state, std::uint16_t slot);

// The toolkit id of a widget that repeats per member: a salt and the slot.
ImGuiID member_widget_id(const char* salt, std::uint16_t slot);

// Senses a rectangle that other widgets may lie over: those drawn after it
// take the pointer from it.
widgets::Response interact_under(ImGuiID id, ImVec2 min, ImVec2 max, widgets::Sense sense);

// The tile in the rectangle, sensed for clicks ("tarjeta" and the slot).
widgets::Response member_tile_ui(RoomScreenState& state, ImVec2 min, ImVec2 max, std::uint16_t slot);

// The row of live cameras, the own first, at most `max_height` high, with
// 12 of space after it; nothing at all without a live camera.
void camera_strip_ui(RoomScreenState& state, float max_height);

// Whether a screen's picture was painted, and where inside the rectangle.
struct ScreenPicture {
    bool painted = false;
    ImVec2 min{0, 0}, max{0, 0};
};
// The part of the screen's picture shown, in fractions of it: the zoom's
// window pushed inside the picture, or all of it while this device
// controls the screen or without a zoom.
struct SourceArea {
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    bool operator==(const SourceArea&) const = default;
};
SourceArea screen_source_area(const RoomScreenState& state, std::uint16_t slot);

// The watched screen's newest picture fitted into the rectangle (its zoom
// applied unless this device controls it), or the waiting placeholder.
ScreenPicture paint_screen_picture(RoomScreenState& state, ImVec2 min, ImVec2 max, std::uint8_t corner_radius,
                                   std::uint16_t slot);

// The chip of a member who shares a screen; true when clicked. Nothing for
// a slot without a member.
bool sharer_chip_ui(const MemberMap& members, std::uint16_t slot);

}  // namespace tolvenar::room_screen
