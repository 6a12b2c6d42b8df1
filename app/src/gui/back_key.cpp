/*
 * Matches a key event's scancode against the keycode that the X keymap gives for the browser-back
 * key.
 */
#include "gui/back_key.h"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>

namespace tolvenar::gui {

bool is_browser_back_key(const KeyEvent& event) {
    if (event.key != GLFW_KEY_UNKNOWN) return false;
    Display* display = glfwGetX11Display();
    if (!display) return false;
    const KeyCode back = XKeysymToKeycode(display, XF86XK_Back);
    // Zero means the keymap has no such key.
    return back != 0 && event.scancode == back;
}

}  // namespace tolvenar::gui
