#include "room/dialogs/room_dialogs.h"

namespace tolvenar::room {

void room_dialogs_ui(RoomScreenState&, gui::GuiContext&) {
    // FIXME: the room dialogs.
}

}  // namespace tolvenar::room
