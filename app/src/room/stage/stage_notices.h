// The stage's header (title, connection, timer), its banners and the empty
// room's panel.
#pragma once

#include "room/screen_state.h"
#include "theme/theme_colors.h"

#include <string>

namespace tolvenar::room {

// How the link to the room looks from here, as the header's pill says it.
struct ConnectionStatus {
    std::string text;
    theme::Slot color = theme::Text2;
    std::string hint;  // may be empty
};

ConnectionStatus connection_status(const RoomScreenState& state);

}  // namespace tolvenar::room
