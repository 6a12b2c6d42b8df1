// Reading the frame's input events: the back navigation key and button, and
// the wheel counted in lines.
#pragma once

#include "gui/gui_shell.h"

#include <span>

namespace tolvenar::gui {

// The keyboard's back key arrives as an unknown key; its scancode is the X
// keycode of XF86Back on the window's display, looked up once the window is
// open (0 when the display has none).
void resolve_back_key();
void set_back_key_scancode(int scancode);
int back_key_scancode();

// A press of the keyboard's back key, or of the pointer's back button,
// with no modifier held.
bool is_back_key_press(const InputEvent& event);
bool is_back_button_press(const InputEvent& event);
bool back_key_pressed(std::span<const InputEvent> events);
bool back_button_pressed(std::span<const InputEvent> events);

// A vertical wheel turn in lines: a page is three lines, forty points one.
float wheel_lines(WheelUnit unit, float delta);

}  // namespace tolvenar::gui
