// What the chat list asks for in one frame, and the panel's carrying out of
// it once the list is drawn: at most one request of each kind (the last
// one wins), run in a fixed order: picture, reply, report, link, profile
// card, file action.
#pragma once

#include "room_screen/chat/file_cards.h"
#include "room_screen/dialogs/report.h"
#include "room_screen/screen_state.h"

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvenar::room_screen::chat {

struct ProfileCardRequest {
    std::uint16_t slot = 0;
    ImVec2 min, max;  // the clicked avatar
};

struct ReportRequest {
    std::string author_name;
    std::uint16_t author_slot = 0;
    ReportTarget target;
};

struct ChatListActions {
    std::optional<std::uint64_t> picture;
    std::optional<ReplyTarget> reply;
    std::optional<ReportRequest> report;
    std::optional<std::string> link;  // the browser URL
    std::optional<ProfileCardRequest> profile_card;
    std::optional<FileCardAction> file_action;
};

// What a row's Report button reports: the entry's content with the proof
// it arrived with and the room key it arrived under.
ReportRequest text_report(const ChatText& text);
ReportRequest picture_report(const ChatImage& image);
ReportRequest file_report(const ChatFile& file);

// Runs the frame's requests in their order and empties them.
void carry_out_chat_actions(RoomScreenState& state, ChatListActions& actions);

// A Download click: the save dialog, then the transfer task, whose outcome
// comes back on the room's job results. Nothing while not joined, without
// an endpoint, for an entry that is gone or has no sender, or when the
// dialog is cancelled.
void start_file_download(RoomScreenState& state, std::uint64_t file_id);

}  // namespace tolvenar::room_screen::chat
