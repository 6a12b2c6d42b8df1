// The line that opens an author's group of chat rows: the name (in the
// author's name style when they wear one), the member tag, the level pill
// and the time. A click on the name asks for the profile card at the avatar.
#pragma once

#include "room_screen/chat/chat_actions.h"
#include "room_screen/screen_state.h"

#include <imgui.h>

#include <cstdint>
#include <string_view>

namespace tolvenar::room_screen::chat {

struct AuthorLine {
    std::uint16_t author_slot = 0;
    std::uint16_t own_slot = 0;
    std::string_view author_name;  // as stored with the entry
    std::string_view time;         // "%H:%M"
    ImVec2 avatar_min, avatar_max;
};

void chat_author_line_ui(RoomScreenState& state, const AuthorLine& line, ChatListActions& actions);

}  // namespace tolvenar::room_screen::chat
