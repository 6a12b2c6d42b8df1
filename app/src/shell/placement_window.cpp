#include "shell/placement_window.h"

#include "theme/theme_colors.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::shell {

namespace {

// The main context's font texture survives the second backend: that
// backend uploads a copy of the shared atlas and names it in the atlas.
class KeepFontTexture {
public:
    explicit KeepFontTexture(ImFontAtlas* atlas) : m_atlas(atlas), m_id(atlas ? atlas->TexID : nullptr) {}
    ~KeepFontTexture() { restore(); }
    void restore() {
        if (m_atlas) m_atlas->SetTexID(m_id);
    }
    KeepFontTexture(const KeepFontTexture&) = delete;
    KeepFontTexture& operator=(const KeepFontTexture&) = delete;

private:
    ImFontAtlas* m_atlas;
    ImTextureID m_id;
};

// Makes the sample's contexts current and hands the main ones back.
class SwitchContexts {
public:
    SwitchContexts(GLFWwindow* window, ImGuiContext* context)
        : m_window(glfwGetCurrentContext()), m_context(ImGui::GetCurrentContext()) {
        glfwMakeContextCurrent(window);
        ImGui::SetCurrentContext(context);
    }
    ~SwitchContexts() {
        ImGui::SetCurrentContext(m_context);
        glfwMakeContextCurrent(m_window);
    }
    SwitchContexts(const SwitchContexts&) = delete;
    SwitchContexts& operator=(const SwitchContexts&) = delete;
    ImGuiContext* main() const { return m_context; }

private:
    GLFWwindow* m_window;
    ImGuiContext* m_context;
};

}  // namespace

PlacementWindow::~PlacementWindow() {
    if (!m_window) return;
    // Only while the main context lives: its atlas is the one shared.
    if (m_context && ImGui::GetCurrentContext()) {
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        KeepFontTexture keep(atlas);
        SwitchContexts switched(m_window, m_context);
        // The atlas it last drew with may be gone: the main one is not.
        ImGui::GetIO().Fonts = atlas;
        ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext(m_context);
    }
    glfwDestroyWindow(m_window);
}

bool PlacementWindow::create(GLFWwindow* main) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "Tolvenar");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "colocar");
    // Shared with the main window: the own picture's texture is drawn here too.
    m_window = glfwCreateWindow(300, 278, PLACEMENT_TITLE, nullptr, main);
    glfwDefaultWindowHints();
    if (!m_window) return false;
    glfwSetWindowUserPointer(m_window, this);
    glfwSetMouseButtonCallback(m_window, on_button);
    glfwSetCursorPosCallback(m_window, on_pointer);

    ImGuiIO& main_io = ImGui::GetIO();
    const ImGuiStyle style = ImGui::GetStyle();
    KeepFontTexture keep(main_io.Fonts);
    m_context = ImGui::CreateContext(main_io.Fonts);
    SwitchContexts switched(m_window, m_context);
    glfwSwapInterval(0);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::GetStyle() = style;
    ImGui_ImplOpenGL3_Init("#version 330 core");
    m_last_time = glfwGetTime();
    return true;
}

void PlacementWindow::on_button(GLFWwindow* window, int button, int action, int) {
    if (button != GLFW_MOUSE_BUTTON_LEFT || (action != GLFW_PRESS && action != GLFW_RELEASE)) return;
    auto* self = static_cast<PlacementWindow*>(glfwGetWindowUserPointer(window));
    if (!self) return;
    // The last motion event tells where the pointer was when the button
    // changed; asking the server now would tell where it has gone since.
    ButtonChange change{action == GLFW_PRESS, self->m_event_x, self->m_event_y};
    if (!self->m_event_seen) glfwGetCursorPos(window, &change.x, &change.y);
    self->m_button_changes.push_back(change);
}

void PlacementWindow::on_pointer(GLFWwindow* window, double x, double y) {
    auto* self = static_cast<PlacementWindow*>(glfwGetWindowUserPointer(window));
    if (!self) return;
    self->m_event_x = x;
    self->m_event_y = y;
    self->m_event_seen = true;
}

void PlacementWindow::hide() {
    if (m_window && m_shown) glfwHideWindow(m_window);
    m_shown = false;
    m_drag.reset();
    m_button_changes.clear();
    m_button = false;
}

bool PlacementWindow::frame(GLFWwindow* main, ImVec2& position, float size, float pixels_per_point, float opacity,
                            const settings_screen::PlacementItems& items,
                            settings_screen::PlacementResult& result) {
    if (m_failed) return false;
    if (!m_window && !create(main)) {
        m_failed = true;
        return false;
    }
    const float ppp = pixels_per_point > 0 && std::isfinite(pixels_per_point) ? pixels_per_point : 1.0f;
    const float s = std::clamp(std::isfinite(size) ? size : 1.0f, settings_screen::PLACEMENT_MIN_SIZE,
                               settings_screen::PLACEMENT_MAX_SIZE);

    // Size and place, unless the user is moving it.
    const int width = static_cast<int>(std::lround(300 * s * ppp));
    const int height = static_cast<int>(std::lround(278 * s * ppp));
    int shown_width = 0, shown_height = 0;
    glfwGetWindowSize(m_window, &shown_width, &shown_height);
    if (shown_width != width || shown_height != height) glfwSetWindowSize(m_window, width, height);
    int x = 0, y = 0;
    glfwGetWindowPos(m_window, &x, &y);
    double pointer_x = 0, pointer_y = 0;
    glfwGetCursorPos(m_window, &pointer_x, &pointer_y);
    bool released = false;
    if (!m_button_changes.empty()) {
        const ButtonChange change = m_button_changes.front();
        m_button_changes.pop_front();
        released = m_button && !change.down;
        m_button = change.down;
        // A press is seen where it was: a drag starts there. A release is
        // seen where the pointer is now, in the window where it is now: its
        // own place was taken in the window as it stood before a move.
        if (change.down) {
            pointer_x = m_press_x = change.x;
            pointer_y = m_press_y = change.y;
        }
    }
    const bool button = m_button;
    // A release ends a drag where it happened: on a loaded machine the whole
    // drag can come between two frames.
    if (m_drag && (button || released)) {
        const int to_x = m_drag->window_x + static_cast<int>(std::lround(x + pointer_x - m_drag->pointer_x));
        const int to_y = m_drag->window_y + static_cast<int>(std::lround(y + pointer_y - m_drag->pointer_y));
        if (to_x != x || to_y != y) {
            glfwSetWindowPos(m_window, to_x, to_y);
            // The pointer keeps its place on the screen, not in the window.
            pointer_x += x - to_x;
            pointer_y += y - to_y;
            x = to_x;
            y = to_y;
        }
        position = ImVec2(static_cast<float>(x) / ppp, static_cast<float>(y) / ppp);
        if (!button) m_drag.reset();
    } else {
        m_drag.reset();
        const int want_x = static_cast<int>(std::lround(position.x * ppp));
        const int want_y = static_cast<int>(std::lround(position.y * ppp));
        if (want_x != x || want_y != y) {
            glfwSetWindowPos(m_window, want_x, want_y);
            x = want_x;
            y = want_y;
        }
    }
    if (!m_shown) {
        glfwShowWindow(m_window);
        m_shown = true;
    }
    const float alpha = std::round(std::clamp(std::isfinite(opacity) ? opacity : 1.0f, 0.3f, 1.0f) * 255) / 255;
    if (m_alpha != alpha) {
        glfwSetWindowOpacity(m_window, alpha);
        m_alpha = alpha;
    }

    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    settings_screen::PlacementPointer pointer;
    {
        KeepFontTexture keep(atlas);
        SwitchContexts switched(m_window, m_context);
        ImGuiIO& io = ImGui::GetIO();
        // The main loop may have swapped in a newer atlas.
        io.Fonts = atlas;
        const double now = glfwGetTime();
        io.DeltaTime = static_cast<float>(std::clamp(now - m_last_time, 1e-4, 0.1));
        m_last_time = now;
        io.DisplaySize = ImVec2(static_cast<float>(width) / ppp, static_cast<float>(height) / ppp);
        io.DisplayFramebufferScale = ImVec2(ppp, ppp);
        io.MousePos = ImVec2(static_cast<float>(pointer_x) / ppp, static_cast<float>(pointer_y) / ppp);
        io.MouseDown[0] = button;
        ImGui_ImplOpenGL3_NewFrame();
        keep.restore();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        ImGui::Begin("##colocar", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBackground);
        int main_x = 0, main_y = 0;
        glfwGetWindowPos(main, &main_x, &main_y);
        pointer = settings_screen::placement_preview_ui(
            ImVec2(0, 0), items, s, ImVec2(static_cast<float>(x) / ppp, static_cast<float>(y) / ppp), result,
            ImVec2(static_cast<float>(x - main_x) / ppp, static_cast<float>(y - main_y) / ppp));
        ImGui::End();
        ImGui::PopStyleVar(2);
        ImGui::Render();
        int fb_width = 0, fb_height = 0;
        glfwGetFramebufferSize(m_window, &fb_width, &fb_height);
        glViewport(0, 0, fb_width, fb_height);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(m_window);
    }
    if (pointer.moving && button && !m_drag) m_drag = Drag{x + m_press_x, y + m_press_y, x, y};
    return true;
}

}  // namespace tolvenar::shell
