// The chat composer: the text field with its limit and keyboard rules, the
// reply and the pictures waiting to go, and the typing notices.
#pragma once

#include "gui/gui_shell.h"
#include "room_screen/screen_state.h"

#include <imgui.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvenar::room_screen {

// Draws the composer at the current layout position and does everything it
// asks for (sending, typing notices, paste).
void chat_composer_ui(RoomScreenState& state, gui::GuiFrame& frame);

// Inserts at the cursor the field last kept (the end without one) and puts
// the cursor after it; nothing when the text would pass the field's limit
// of characters.
bool insert_into_composer(ImGuiID field_id, std::string& text, std::string_view insertion, std::size_t limit);

}  // namespace tolvenar::room_screen
