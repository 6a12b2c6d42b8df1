// For tests that drive a copy of the program in another process: where a
// few named widgets are and what state they are in, rewritten to the file
// that TOLVENAR_TEST_MARKS names after each frame that changed them. Where
// the rows sit depends on fonts and on the room's state, so a test cannot
// work them out itself. Only a test build carries this; in any other build,
// or without the variable, the calls do nothing.
#pragma once

#include "gui/gui_shell.h"
#include "widgets/buttons.h"

#include <string_view>

namespace tolvenar::widgets {

// The button just drawn, under a name of its own: "on", "off" or "busy".
void mark_button(std::string_view name, const TextButton& button, const Response& response);
// The item just drawn (a text field, a row) and the text it shows or holds.
void mark_item(std::string_view name, std::string_view text);
// The same for something painted without an item of its own (a toast).
void mark_area(std::string_view name, std::string_view text, ImVec2 min, ImVec2 max);

// Writes the frame's marks, one line each in screen pixels:
//   button NAME X0 Y0 X1 Y1 on|off|busy
//   item NAME X0 Y0 X1 Y1 TEXT
// None unless the build carries the marks and the variable names a file.
gui::ShellObserver* test_marks_observer();

}  // namespace tolvenar::widgets
