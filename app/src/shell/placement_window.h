// The native window that holds the compact window's sample while the user
// places it: undecorated, on top, with a drawing context and a toolkit
// context of its own (it shares the main window's textures and fonts). It
// is drawn from inside the main window's frame and hands the main context
// back before it returns.
#pragma once

#include "settings_screen/placement_view.h"

#include <imgui.h>

#include <deque>
#include <optional>

struct GLFWwindow;
struct ImGuiContext;

namespace tolvenar::shell {

inline constexpr const char* PLACEMENT_TITLE = "Tolvenar \u00B7 colocar";

class PlacementWindow {
public:
    PlacementWindow() = default;
    ~PlacementWindow();
    PlacementWindow(const PlacementWindow&) = delete;
    PlacementWindow& operator=(const PlacementWindow&) = delete;

    // One frame of the sample at `position` (points, updated while the user
    // drags the window) and size factor `size`. False when no window could
    // be made.
    bool frame(GLFWwindow* main, ImVec2& position, float size, float pixels_per_point, float opacity,
               const settings_screen::PlacementItems& items, settings_screen::PlacementResult& result);
    void hide();

private:
    bool create(GLFWwindow* main);
    static void on_button(GLFWwindow* window, int button, int action, int mods);
    static void on_pointer(GLFWwindow* window, double x, double y);

    GLFWwindow* m_window = nullptr;
    ImGuiContext* m_context = nullptr;
    bool m_shown = false;
    bool m_failed = false;  // no window could be made: not tried again
    std::optional<float> m_alpha;  // the opacity last applied
    // Where a drag of the window started: the pointer and the window, in
    // screen pixels.
    struct Drag {
        double pointer_x, pointer_y;
        int window_x, window_y;
    };
    std::optional<Drag> m_drag;
    // The primary button's changes since the last frame, taken one a frame
    // so that a click quicker than a frame is still a press and a release,
    // each with where the pointer was in the window when it changed: a drag
    // starts where the press was, however late a loaded machine draws it.
    struct ButtonChange {
        bool down = false;
        double x = 0, y = 0;
    };
    std::deque<ButtonChange> m_button_changes;
    bool m_button = false;
    double m_press_x = 0, m_press_y = 0;
    double m_event_x = 0, m_event_y = 0;  // the pointer at the last motion event
    bool m_event_seen = false;
    double m_last_time = 0;
};

}  // namespace tolvenar::shell
