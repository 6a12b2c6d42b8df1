#include "room/narrow_people.h"

namespace tolvenar::room {

void narrow_people_ui(RoomScreenState&, gui::GuiContext&, ImVec2, ImVec2) {
    // FIXME: the narrow people view.
}

}  // namespace tolvenar::room
