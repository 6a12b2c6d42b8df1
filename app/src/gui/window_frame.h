// The native frame of the main window: X11 has no caption colours, so the
// frame asks the window manager for its dark variant.
#pragma once

struct GLFWwindow;

namespace tolvenar::gui {

void set_main_window(GLFWwindow* window);
// Does nothing before the main window exists; failures are ignored.
void apply_window_frame_colors();

}  // namespace tolvenar::gui
