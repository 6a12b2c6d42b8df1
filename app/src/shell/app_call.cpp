// Starting, joining and leaving calls.
#include "shell/app.h"

namespace tolvenar::shell {

void App::start_room(gui::GuiContext&, bool) {}
void App::open_saved_room(gui::GuiContext&, std::size_t) {}
void App::open_invite_text(gui::GuiContext&, std::string) {}
void App::leave_room(gui::GuiContext&, LeaveReason) {}
bool App::room_start_pending() const { return false; }
bool App::room_start_by_link() const { return false; }
void App::begin_call(gui::GuiFrame&) {}
void App::drive_room(gui::GuiFrame&) {}

}  // namespace tolvenar::shell
