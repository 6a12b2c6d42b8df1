// The narrow call screen's panels: the top bar with the title, the call's
// status and its buttons; the floating capsule of six call buttons with the
// newest chat line above it; and the chat as a sheet over the lower part.
#pragma once

#include "gui/gui_shell.h"
#include "room_screen/callbar/call_controls.h"
#include "room_screen/room_outcome.h"
#include "room_screen/screen_state.h"

#include <imgui.h>

#include <optional>
#include <string>

namespace tolvenar::room_screen {

// The line above the capsule: who types, or the newest chat entry.
struct ChatPreview {
    std::string author;
    std::string text;
    bool typing = false;
};
// Absent while the sheet is open or when there is nothing to show; stale
// typing notices are retired on the way.
std::optional<ChatPreview> chat_preview(RoomScreenState& state);

// The capsule's button diameter and its size for a row width.
struct CapsuleGeometry {
    float button = 38;
    float width = 0;
    float height = 0;
};
CapsuleGeometry capsule_geometry(float row_width);
// The centre of button i (0 Mic … 5 Leave) of the capsule whose row starts
// at `row_min` (below the preview card, when there is one).
ImVec2 capsule_button_centre(ImVec2 row_min, float row_width, int i);
// The preview card's height and the space under it.
inline constexpr float CHAT_PREVIEW_HEIGHT = 44, CHAT_PREVIEW_SPACE = 8;

// The narrow layout's Back step: closes the invite dialog, else the chat
// sheet, else stops watching screens.
void narrow_back(RoomScreenState& state);

// The top bar (48 high, in the current window's content region).
void top_bar_ui(RoomScreenState& state, RoomUiOutcome& outcome);
// The status dot, the call's duration and the status text.
void top_bar_status_ui(const StatusLine& status, const RoomScreenState& state);
// The preview card (when given) and the capsule.
void capsule_bar_ui(const std::optional<ChatPreview>& preview, RoomScreenState& state, RoomUiOutcome& outcome);
// The sheet's handle, its header and the room chat.
void chat_sheet_ui(RoomScreenState& state, gui::GuiFrame& frame);
void chat_sheet_header_ui(bool& narrow_chat_open);

}  // namespace tolvenar::room_screen
