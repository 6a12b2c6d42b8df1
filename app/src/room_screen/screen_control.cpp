#include "room_screen/screen_control.h"

#include "gui/icon_table.h"
#include "gui/input_events.h"
#include "i18n/i18n.h"
#include "room_screen/control_input.h"
#include "room_screen/screen_zoom.h"
#include "theme/theme_colors.h"

#include <imgui_internal.h>

#include <cmath>
#include <span>
#include <string>

namespace tolvenar::room_screen {

namespace {

constexpr const char* ICON_ZOOM_RESET = tolvenar::icons::MAGNIFYING_GLASS_MINUS;  // magnifying-glass-minus: see the whole picture
constexpr float OUTLINE_WIDTH = 2;

// The part of the picture its layout region and the current clip leave visible.
ImRect visible_part(ImVec2 min, ImVec2 max, ImVec2 region_min, ImVec2 region_max) {
    ImRect r(min, max);
    r.ClipWithFull(ImRect(region_min, region_max));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    r.ClipWithFull(ImRect(draw->GetClipRectMin(), draw->GetClipRectMax()));
    return r;
}

HeldModifiers toolkit_modifiers() {
    const ImGuiIO& io = ImGui::GetIO();
    return {io.KeyCtrl, io.KeyAlt, io.KeyShift, io.KeySuper};
}

// Points the frame's wheel turned, vertically.
float wheel_points(std::span<const gui::InputEvent> events) {
    float points = 0;
    for (const gui::InputEvent& event : events)
        if (const auto* wheel = std::get_if<gui::WheelEvent>(&event))
            points += gui::wheel_lines(wheel->unit, wheel->dy) * WHEEL_POINTS_PER_LINE;
    return points;
}

}  // namespace

void remote_control_capture_ui(RoomScreenState& state, ImVec2 region_min, ImVec2 region_max, ImVec2 min, ImVec2 max,
                               std::uint16_t sharer) {
    ImGui::PushID(static_cast<int>(sharer));
    const ImGuiID id = ImGui::GetID("manejar");
    const ImGuiID focus_id = ImGui::GetID("manejar-foco"), frame_id = ImGui::GetID("manejar-visto");
    ImGui::PopID();
    const ImRect visible = visible_part(min, max, region_min, region_max);
    const widgets::Response surface = widgets::interact(id, visible.Min, visible.Max, widgets::Sense::ClickAndDrag);

    // Focus lives in the toolkit's memory and is lost when the surface was
    // not drawn in the frame before.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const int frame = ImGui::GetFrameCount();
    const bool drawn_before = storage->GetInt(frame_id, -10) == frame - 1;
    storage->SetInt(frame_id, frame);

    ControlSurface input;
    input.picture = PictureRect{min.x, min.y, max.x - min.x, max.y - min.y};
    // A press lands on the surface only on its visible part and when no
    // layer above it (the focused view's header, a popup) takes it.
    const bool layer_on_top = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem |
                                                     ImGuiHoveredFlags_ChildWindows);
    input.takes_press = [&](float x, float y) { return layer_on_top && visible.Contains(ImVec2(x, y)); };
    input.focused = drawn_before && storage->GetBool(focus_id, false);
    input.hovered = surface.hovered;
    input.modifiers = toolkit_modifiers();
    ControlFrame out = control_frame_inputs(state.frame_input, input, state.last_pointer, state.sent_modifiers);
    storage->SetBool(focus_id, out.focused);
    send_control_inputs(state, sharer,
                        pace_control_inputs(state.move_pacer, sharer, std::move(out.inputs),
                                            std::chrono::steady_clock::now()));
    // A held move goes once the budget has a token above the reserve again.
    if (state.move_pacer.held) gui::request_repaint_after(std::chrono::milliseconds(5));

    theme::Rgba outline = theme::theme_color(theme::Warning);
    if (!out.focused) outline = theme::scaled(outline, 0.5f);
    ImGui::GetWindowDrawList()->AddRect(min, max, widgets::draw_color(outline), 0, 0, OUTLINE_WIDTH);
}

bool screen_zoom_ui(RoomScreenState& state, ImVec2 region_min, ImVec2 region_max, const widgets::Response& picture_response,
                    ImVec2 min, ImVec2 max, ImVec2 corner, std::uint16_t sharer) {
    ScreenZoom& zoom = state.screen_zooms[sharer];
    const ScreenZoom before = zoom;
    const float width = max.x - min.x, height = max.y - min.y;
    const bool sized = width >= 1 && height >= 1;
    const ImGuiIO& io = ImGui::GetIO();
    const ImRect visible = visible_part(min, max, region_min, region_max);
    const bool pointer_known = ImGui::IsMousePosValid();
    const bool over = picture_response.hovered && pointer_known && visible.Contains(io.MousePos);

    if (over && sized) {
        const ImVec2 anchor = pointer_known ? io.MousePos : ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
        zoom_about(zoom, zoom_factor_for_scroll(wheel_points(state.frame_input)), (anchor.x - min.x) / width,
                   (anchor.y - min.y) / height);
    }
    const bool zoomed = zoom.zoom > ZOOMED_ABOVE;
    if (zoomed) {
        if (picture_response.held && sized) pan_by(zoom, io.MouseDelta.x / width, io.MouseDelta.y / height);
        if (over) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    }
    if (zoom.zoom != before.zoom || zoom.centre_x != before.centre_x || zoom.centre_y != before.centre_y)
        state.ask_repaint();
    if (!zoomed) return false;

    // The reset button: the zoom in per cent, bottom right over the picture.
    const gui::FontId font = widgets::font_for(gui::Family::Medium, 12);
    const std::string label = std::to_string(static_cast<int>(std::lround(zoom.zoom * 100))) + " %";
    const ImVec2 text = widgets::text_size(font, label);
    const float left = corner.x - 10 - (text.x + 40), middle = corner.y - 10 - 14;
    ImRect button(ImVec2(left, corner.y - 10 - 28), ImVec2(corner.x - 10, corner.y - 10));
    button.ClipWithFull(visible);
    // Drawn over the picture's own widget, so its hover is tested here.
    widgets::Response response;
    response.min = button.Min;
    response.max = button.Max;
    response.visible = button.GetWidth() > 0 && button.GetHeight() > 0;
    response.hovered = response.visible && picture_response.hovered && pointer_known && button.Contains(io.MousePos);
    // A click is a press and a release on the button, as the picture's own
    // click is: the view under it then knows the button took it.
    response.clicked = response.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                       button.Contains(io.MouseClickedPos[ImGuiMouseButton_Left]);
    response.id = ImGui::GetID("ver-entera");
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(button.Min, button.Max, IM_COL32(0, 0, 0, response.hovered ? 210 : 170), 10);
    widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 14), ImVec2(left + 14, middle),
                               theme::theme_color(theme::Text), ICON_ZOOM_RESET);
    widgets::draw_text(draw, font, ImVec2(left + 26, middle - text.y / 2), theme::theme_color(theme::Text), label);
    if (response.hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        widgets::hover_text(response, tr("See it whole"));
    }
    if (response.clicked) {
        state.screen_zooms.erase(sharer);
        state.ask_repaint();
    }
    return response.hovered;
}

}  // namespace tolvenar::room_screen
