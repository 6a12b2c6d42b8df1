// The invite dialog's code and link rows: the room's short code with its
// "Copy" while it is published, and the invite link with its own "Copy".
// Each row only reports the click; the caller copies and toasts.
#pragma once

#include "records/code_publisher.h"
#include "room_screen/screen_state.h"

#include <string>
#include <string_view>

namespace tolvenar::room_screen {

using records::CodeStatus;

// The code publication of the room this device hosts; none for a guest or
// a room without a code publisher.
CodeStatus room_code_status(const RoomScreenState& state);

// The code as two halves joined by "-" ("ABC-DEF", "ABCD-EFGH").
std::string code_in_halves(std::string_view code);

// True when the code's "Copy" was clicked (only while the code is ready).
bool room_code_row_ui(const CodeStatus& status, float width);
// True when the link's "Copy" was clicked (only while the link is known).
bool invite_link_row_ui(float width, std::string_view link, const CodeStatus& status);

}  // namespace tolvenar::room_screen
