/*
 * Stores the main window's pointer and, on request, sets a property on its X11 window that asks
 * for the dark frame. The pointer must be stored first and cleared or replaced before its window
 * is destroyed, since it is not owned here.
 */
#include "gui/window_frame.h"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstring>

namespace tolvenar::gui {

namespace {
std::atomic<GLFWwindow*> g_main_window{nullptr};
}

void set_main_window(GLFWwindow* window) { g_main_window.store(window); }

void apply_window_frame_colors() {
    GLFWwindow* window = g_main_window.load();
    if (!window) return;
    Display* display = glfwGetX11Display();
    const Window handle = glfwGetX11Window(window);
    if (!display || !handle) return;
    const Atom variant = XInternAtom(display, "_GTK_THEME_VARIANT", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const char dark[] = "dark";
    XChangeProperty(display, handle, variant, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(dark), static_cast<int>(std::strlen(dark)));
    // Sends the request now instead of leaving it in Xlib's buffer.
    XFlush(display);
}

}  // namespace tolvenar::gui
