// The floating call bar of the wide call screen (microphone with its device
// menu, deafen, camera, screen, music, chat, settings, leave), and the two
// small pieces that keep a call in reach elsewhere: the compact row of
// controls and the call pill.
#pragma once

#include "room_screen/callbar/call_controls.h"
#include "room_screen/room_outcome.h"
#include "room_screen/screen_state.h"
#include "settings_store/stored.h"
#include "widgets/interaction.h"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::room_screen {

// The bar's sizes for an area width and the width of the "Leave" label:
// the wide form when everything fits, else the compact one with narrower
// buttons and a glyph-only Leave.
struct CallBarGeometry {
    bool wide = true;
    float button = 46;  // the side of every square button; all are 46 high
    float gap = 6;
    float leave_width = 0;
    float width = 0;
    float height = 62;
};
CallBarGeometry call_bar_geometry(float area_width, float leave_label_width);

// Where everything of the bar stands in an area: the bar's rectangle, the
// top-left corners of the 46-high buttons, and the two separators' x.
enum class DockSlot : std::uint8_t { Deafen, Camera, Share, Music, Chat, Settings };
struct CallBarPlaces {
    CallBarGeometry geometry;
    ImVec2 min, max;
    ImVec2 microphone, caret;  // the caret area is 24 wide
    std::array<ImVec2, 6> docks;  // by DockSlot
    ImVec2 leave;
    std::array<float, 2> separators{};
};
CallBarPlaces call_bar_places(ImVec2 area_min, ImVec2 area_max, float leave_label_width);
// The centre of a row of the device menu opened from the caret at
// `caret_min`, of `rows` rows ("System default" is row 0).
ImVec2 device_menu_row_centre(ImVec2 caret_min, std::size_t rows, std::size_t row);
// The width of the translated "Leave" in the bar's font.
float leave_label_width();

// The shortcut texts the tooltips and the badge show; none when unset.
struct CallBarKeys {
    std::optional<std::string> push_to_talk;
    std::optional<std::string> mute;
    std::optional<std::string> deafen;
};

// Draws the bar at the bottom of the area (in the current window) and
// applies its clicks to the state and the outcome.
void call_bar_ui(RoomScreenState& state, ImVec2 area_min, ImVec2 area_max, const settings_store::Stored& settings,
                 const CallBarKeys& keys, RoomUiOutcome& outcome);

// The own status text and its colour: draws nothing.
StatusLine call_status_line_ui(const RoomScreenState& state);

// Compact mute, deafen, Leave and Back at the cursor, buttons of `side`.
// Mute and deafen act on the room at once.
struct RowFlags {
    bool leave = false;
    bool back = false;
};
// Where a row's buttons and the pill's second line were drawn.
struct RowPlaces {
    widgets::Response leave;  // the controls' Leave
    widgets::Response back;   // the controls' Back, or the pill's "Back to the call"
    ImVec2 line_min, line_max;  // the pill's duration and status
    std::string line;           // as shown
};
RowPlaces call_controls_row(RoomScreenState& state, float side, RowFlags& flags);
// Status dot, `name`, duration and status, and "Back to the call", across
// the available width.
RowPlaces call_pill_row(RoomScreenState& state, std::string_view name, RowFlags& flags);
float call_pill_row_height();

}  // namespace tolvenar::room_screen
