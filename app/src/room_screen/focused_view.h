// One member's camera or shared screen over the whole call screen, with a
// header that fades once the pointer rests: what it shows, stop
// controlling, exit. The back key always leaves; a click or Escape leave
// unless the screen shown is under this device's control.
#pragma once

#include "room_screen/screen_state.h"

#include <imgui.h>

#include <chrono>
#include <string>
#include <string_view>

namespace tolvenar::room_screen {

// The header shows this long after the last pointer activity.
inline constexpr std::chrono::milliseconds FOCUS_HEADER_SHOWN{2500};

struct FocusedViewOutcome {
    bool exited = false;
    bool controlling_now = false;
    float header_opacity = 0;  // 0 when the header was not drawn
};

// Draws the view in the rectangle and applies its requests; `focus` is the
// focus the frame began with. The keys and the pointer come from the
// state's `frame_input`.
FocusedViewOutcome focused_view_ui(RoomScreenState& state, StageFocus focus, ImVec2 min, ImVec2 max);

// Whether the frame leaves the view: the back key always does; a click and
// Escape do unless the screen shown is under this device's control.
bool focused_view_exits(bool clicked, bool back, bool escape, bool controlling_now);

// The header's row: the dot, the title, and the buttons.
void focused_header_ui(std::string_view title, RoomScreenState& state, bool controlling_now, float content_width);

// "{name}'s screen", "{name}'s camera", or "Your camera".
std::string focused_title(const RoomScreenState& state, StageFocus focus);

// A w × h picture fitted inside the rectangle with its aspect kept, centred.
struct FittedPicture {
    ImVec2 min, max;
};
FittedPicture fit_picture(float width, float height, ImVec2 min, ImVec2 max);

}  // namespace tolvenar::room_screen
