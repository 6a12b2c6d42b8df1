#include "room/chat/chat_panel.h"

namespace tolvenar::room {

void chat_panel_ui(RoomScreenState&, gui::GuiFrame&) {
    // FIXME: the chat card.
}

void chat_panel_frame_ui(RoomScreenState&, gui::GuiFrame&) {
    // FIXME: the chat list and composer.
}

std::optional<std::pair<std::string, std::string>> last_chat_message_preview(const ChatHistory&) {
    return std::nullopt;  // FIXME: the chat's preview line.
}

}  // namespace tolvenar::room
