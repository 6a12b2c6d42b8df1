// The room chat's column: its card and header, the message list and, at
// its foot, the composer; the list's requests are carried out here.
#pragma once

#include "gui/gui_shell.h"
#include "room_screen/screen_state.h"

#include <optional>
#include <string>
#include <utility>

namespace tolvenar::room_screen {

// The whole chat card, inside the side panel the caller opened.
void chat_panel_ui(RoomScreenState& state, gui::GuiFrame& frame);
// The list, typing line and composer in the current window's remaining
// region; the narrow chat sheet uses it as its content.
void chat_panel_frame_ui(RoomScreenState& state, gui::GuiFrame& frame);

// The empty state, or the scrolled list; then the frame's requests.
void chat_panel_body_ui(RoomScreenState& state, gui::GuiFrame& frame);

// The newest entry that is not a system line: its author and preview text.
std::optional<std::pair<std::string, std::string>> last_chat_message_preview(const ChatHistory& chat);

}  // namespace tolvenar::room_screen
