// The keyboard's browser-back key. GLFW has no key code for it: it arrives
// as an unknown key carrying the X server's keycode of XF86Back.
#pragma once

#include "gui/gui_shell.h"

namespace tolvenar::gui {

bool is_browser_back_key(const KeyEvent& event);

}  // namespace tolvenar::gui
