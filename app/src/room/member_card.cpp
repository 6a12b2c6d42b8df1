#include "room/member_card.h"

namespace tolvenar::room {

void room_member_card_ui(RoomScreenState&, gui::GuiContext&) {
    // FIXME: the member card.
}

}  // namespace tolvenar::room
