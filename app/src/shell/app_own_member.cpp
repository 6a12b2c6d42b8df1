// The own member record in the room and what is announced to the host.
#include "shell/app.h"

namespace tolvenar::shell {

void App::keep_own_member_record(gui::GuiFrame&) {}

}  // namespace tolvenar::shell
