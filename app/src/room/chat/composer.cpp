#include "room/chat/composer.h"

namespace tolvenar::room {

void chat_composer_ui(RoomScreenState&, gui::GuiFrame&) {
    // FIXME: the chat composer.
}

}  // namespace tolvenar::room
