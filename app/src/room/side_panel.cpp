#include "room/side_panel.h"

namespace tolvenar::room {

void open_invite_dialog(RoomScreenState&) {
    // FIXME: the side panel's invite.
}

}  // namespace tolvenar::room
