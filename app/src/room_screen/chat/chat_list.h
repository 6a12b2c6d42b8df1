// The chat's message list: system lines centred, members' texts, pictures
// and file offers grouped by author, each row with its hover highlight and
// its Reply and Report buttons. Rows only record what was clicked in the
// frame's ChatListActions; the panel carries the requests out.
#pragma once

#include "room_screen/chat/chat_actions.h"
#include "room_screen/screen_state.h"

#include <cstdint>
#include <string_view>

namespace tolvenar::room_screen::chat {

// Draws the whole history, oldest first, into the current scroll area.
void chat_message_list_ui(RoomScreenState& state, std::uint16_t own_slot, ChatListActions& actions);

// "Image" (translated) for a quoted picture; any other quote unchanged.
std::string_view reply_quote_display_text(std::string_view quote);

// The text of a file's reply quote: its name in square brackets.
std::string file_quote(std::string_view file_name);

}  // namespace tolvenar::room_screen::chat
