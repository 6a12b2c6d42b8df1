// Placing the compact call window by hand: a sample of it with the user's
// name and picture, in a window of its own, dragged where the real one
// should stand. "Done" stores the place; the size changes as the grip is
// dragged and waits for the next save.
#include "shell/app.h"
#include "shell/app_compact.h"
#include "shell/placement_window.h"

#include "i18n/i18n.h"
#include "settings_screen/placement_view.h"
#include "text/text_rules.h"
#include "widgets/interaction.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::shell {

using i18n::tr;
using settings_screen::PlacementItem;

void App::placing_window(gui::GuiFrame& frame) {
    Stored& settings = m_store.current;
    const std::string_view name = text::trim_white_space(settings.name);
    const gui::Texture* picture = m_pictures.avatar_texture ? &*m_pictures.avatar_texture : nullptr;
    const settings_screen::PlacementItems items{{
        {PlacementItem::Kind::Person, std::string(name.empty() ? tr("You") : name), picture},
        {PlacementItem::Kind::Text, std::string(tr("Drag me where you want me")), nullptr},
        {PlacementItem::Kind::ResizeHandle, {}, nullptr},
        {PlacementItem::Kind::DoneButton, {}, nullptr},
    }};
    const float size = std::isfinite(settings.compact_size)
                           ? std::clamp(settings.compact_size, settings_screen::PLACEMENT_MIN_SIZE,
                                        settings_screen::PLACEMENT_MAX_SIZE)
                           : 1.0f;
    float pixels_per_point = 1;
    if (frame.window) {
        float unused = 1;
        glfwGetWindowContentScale(frame.window, &pixels_per_point, &unused);
        if (!(pixels_per_point > 0) || !std::isfinite(pixels_per_point)) pixels_per_point = 1;
    }
    // The first frame starts where the compact window stands now.
    if (!m_placement_position) m_placement_position = compact_window_position(settings, pixels_per_point);
    ImVec2 position(m_placement_position->first, m_placement_position->second);

    settings_screen::PlacementResult result;
    bool native = false;
    if (frame.window) {
        if (!m_placement_window) m_placement_window = std::make_shared<PlacementWindow>();
        native = m_placement_window->frame(frame.window, position, size, pixels_per_point,
                                           settings.compact_opacity, items, result);
        // Its pointer is read only in the main window's frames.
        if (native) widgets::request_repaint_after(frame.context, std::chrono::milliseconds(16));
    }
    m_placement_inner = !native;
    if (!native) {
        // No second window: the sample is an inner window over the rest.
        ImGui::SetNextWindowPos(position);
        ImGui::SetNextWindowSize(ImVec2(300 * size, 278 * size));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        ImGui::Begin("##colocar", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        const settings_screen::PlacementPointer pointer =
            settings_screen::placement_preview_ui(position, items, size, position, result);
        ImGui::End();
        ImGui::PopStyleVar(2);
        if (pointer.moving) {
            const ImVec2 delta = ImGui::GetIO().MouseDelta;
            position = ImVec2(position.x + delta.x, position.y + delta.y);
        }
    }
    m_placement_position = std::pair{position.x, position.y};

    if (result.resized) settings.compact_size = *result.resized;
    if (result.done) {
        m_placing_compact_window = false;
        m_placement_inner = false;
        settings.compact_position = settings_store::Point{result.done->x, result.done->y};
        settings.compact_anchor = settings_store::CompactAnchor::Custom;
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
        m_placement_position.reset();
        if (m_placement_window) m_placement_window->hide();
        settings_screen::forget_placement_rows();
    }
}

}  // namespace tolvenar::shell
