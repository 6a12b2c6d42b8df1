#include "gui/clipboard.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <imgui.h>

#include "secret/secure_bytes.h"

namespace tolvenar::gui {

namespace {

// The toolkit's window; the headless tests have none.
GLFWwindow* clipboard_window() {
    if (!glfwGetCurrentContext()) return nullptr;
    return glfwGetCurrentContext();
}

}  // namespace

void set_clipboard_text(std::string_view text) {
    // The copy may be a secret's: it goes once the toolkit has its own.
    std::string terminated(text);
    ImGui::SetClipboardText(terminated.c_str());
    secure_zero(terminated.data(), terminated.capacity());
}

std::optional<std::uint64_t> clipboard_owner() {
    if (!clipboard_window()) return std::nullopt;
    Display* display = glfwGetX11Display();
    if (!display) return std::nullopt;
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Window owner = XGetSelectionOwner(display, clipboard);
    if (owner == None) return std::nullopt;
    return static_cast<std::uint64_t>(owner);
}

std::optional<std::string> clipboard_text_of(std::uint64_t owner) {
    GLFWwindow* window = clipboard_window();
    // Only while this owner holds it does the toolkit answer from memory.
    if (!window || clipboard_owner() != owner) return std::nullopt;
    const char* text = glfwGetClipboardString(window);
    if (!text) return std::nullopt;
    return std::string(text);
}

}  // namespace tolvenar::gui
