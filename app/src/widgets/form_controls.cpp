/*
 * Draws the form controls in immediate mode on the current window's draw list. Each control first
 * obtains its Response from allocate or interact, then writes the caller's value through the
 * reference, and only then paints, so the frame that takes a click already paints from the new
 * value. Painting is skipped for a control that is not visible. The settings row is built from the
 * other pieces: it lays out the label column, places a toggle beside it and remembers the width it
 * reserved in ImGui's per-window storage for the next frame.
 */
#include "widgets/form_controls.h"

#include "theme/theme_style.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::widgets {

namespace {

using theme::Rgba;
using theme::theme_color;
namespace slot = theme;

using theme::WHITE;

// Hashes within the current ID stack, so the same text under another PushID gives another id. The
// end pointer is passed because a string_view need not end in a zero.
ImGuiID id_of(std::string_view text) { return ImGui::GetID(text.data(), text.data() + text.size()); }

}  // namespace

Response toggle_switch(std::string_view id_text, bool& value) {
    const ImGuiID id = id_of(id_text);
    Response r = allocate(id, ImVec2(36, 20), Sense::Click);
    if (r.clicked) {
        value = !value;
        r.changed = true;
    }
    if (!r.visible) return r;
    // The toggle's own id seeds the hash, so toggles in one window do not share an animation.
    const float t = animate_bool(ImHashStr("valor", 0, id), value, theme::widget_style().animation_time);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(r.min, r.max,
                        draw_color(theme::lerp(theme_color(slot::Surface4), theme_color(slot::Accent), t)), 10);
    // The knob's centre stays 10 inside either end: on a toggle starting at x = 100 it travels
    // from 110 (off) to 126 (on), passing 118 at t = 0.5.
    const float x = (r.min.x + 10) + ((r.max.x - 10) - (r.min.x + 10)) * t;
    draw->AddCircleFilled(ImVec2(x, (r.min.y + r.max.y) / 2), 7, draw_color(WHITE), 24);
    pointing_hand(r);
    return r;
}

// The knob's centre travels between 7 inside the left end and 7 inside the right end, so width
// must exceed 14. With left 0, width 114 and the range 0 to 2, a pointer at 57 gives t = 50 / 100
// and the value 1. Pointers beyond the ends are clamped to them.
float slider_value_at(float pointer_x, float left, float width, float min, float max) {
    const float t = std::clamp((pointer_x - left - 7) / (width - 14), 0.f, 1.f);
    // This form gives exactly max at t = 1 and exactly min at t = 0, so callers can compare the
    // end values with ==.
    return t * max + (1 - t) * min;
}

Response slider(std::string_view id_text, float& value, float min, float max, float width) {
    const ImGuiID id = id_of(id_text);
    Response r = allocate(id, ImVec2(width, 20), Sense::ClickAndDrag);
    if (r.held || r.clicked) {
        const float next = slider_value_at(ImGui::GetIO().MousePos.x, r.min.x, width, min, max);
        // A pointer held still yields the same value again, and changed is then not reported.
        if (next != value) {
            value = next;
            r.changed = true;
        }
    }
    if (!r.visible) return r;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float centre_y = (r.min.y + r.max.y) / 2;
    draw->AddRectFilled(ImVec2(r.min.x, centre_y - 2), ImVec2(r.max.x, centre_y + 2),
                        draw_color(theme_color(slot::Surface4)), 2);
    // An empty or reversed range parks the knob at the left instead of dividing by zero. A value
    // outside the range is clamped for painting only; the caller's value is left as it is.
    const float fraction = max > min ? std::clamp((value - min) / (max - min), 0.f, 1.f) : 0.f;
    // The inverse of slider_value_at, with the same inset of 7, so the knob is painted under the
    // pointer that set it.
    const float u = (r.min.x + 7) + ((r.max.x - 7) - (r.min.x + 7)) * fraction;
    draw->AddRectFilled(ImVec2(r.min.x, centre_y - 2), ImVec2(u, centre_y + 2), draw_color(theme_color(slot::Accent)), 2);
    const float h = animate_bool(ImHashStr("hover", 0, id), r.hovered || r.held, 0.1f);
    draw->AddCircleFilled(ImVec2(u, centre_y), 7 + h, draw_color(theme_color(slot::Text)), 24);
    pointing_hand(r);
    return r;
}

bool segmented_selector(std::string_view id_salt, std::size_t& selected, std::span<const std::string> labels) {
    const float width = ImGui::GetContentRegionAvail().x;
    const float height = theme::widget_style().min_interactive_height;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    ImGui::ItemSize(ImVec2(width, height));
    const ImRect whole(at, ImVec2(at.x + width, at.y + height));
    // The space is already reserved by ItemSize, so a clipped selector still moves the layout on.
    // An empty label list also leaves here, before the division by labels.size().
    if (!ImGui::ItemAdd(whole, 0) || labels.empty()) return false;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(whole.Min, whole.Max, draw_color(theme_color(slot::Field)), 10);
    draw->AddRect(whole.Min, whole.Max, draw_color(theme_color(slot::Line)), 10, 0, 1);
    const ImVec2 inner_min(whole.Min.x + 3, whole.Min.y + 3), inner_max(whole.Max.x - 3, whole.Max.y - 3);
    const float segment = (inner_max.x - inner_min.x) / static_cast<float>(labels.size());
    const gui::FontId font = font_for(gui::Family::Medium, 13);
    const ImGuiID salt = id_of(id_salt);
    bool changed = false;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const float left = inner_min.x + segment * static_cast<float>(i);
        // The id comes from the index and not from the label, so equal labels do not clash.
        const ImGuiID id = ImHashData(&i, sizeof i, salt);
        const Response r = interact(id, ImVec2(left, inner_min.y), ImVec2(left + segment, inner_max.y), Sense::Click);
        if (r.clicked && i != selected) {
            selected = i;
            changed = true;
        }
        // Compared after the click is handled, so a newly chosen segment is highlighted in the
        // same frame.
        const bool is_selected = i == selected;
        if (is_selected)
            draw->AddRectFilled(r.min, r.max, draw_color(theme_color(slot::Surface4)), 7);
        const Rgba color = is_selected || r.hovered ? theme_color(slot::Text) : theme_color(slot::Text2);
        // Leaves 4 free on each side of the text, and never asks for less than 8 however narrow
        // the segment.
        const float room = std::max(segment - 8, 8.f);
        const std::string shown = elide_to_width(font, labels[i], room);
        draw_text_centred(draw, font, r.centre(), color, shown);
        pointing_hand(r);
    }
    return changed;
}

// With 128 reserved, 500 available gives 372, while 200 available would give 72 and is raised to
// 120.
float settings_label_width(float available_width, float reserved_width) {
    return std::max(available_width - reserved_width, 120.f);
}

// Paints at a given position without moving the layout cursor, so the caller has to reserve the
// returned height. Measuring and painting use the same font and wrap width, which keeps the two in
// step.
float settings_label_ui(ImVec2 at, std::string_view label, std::string_view description, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const gui::FontId label_font = font_for(gui::Family::Medium, 14);
    const gui::FontId description_font = font_for(gui::Family::Proportional, 13);
    const ImVec2 label_size = text_size(label_font, label, width);
    draw_text(draw, label_font, at, theme_color(slot::Text), label, width);
    float height = label_size.y;
    if (!description.empty()) {
        const ImVec2 size = text_size(description_font, description, width);
        draw_text(draw, description_font, ImVec2(at.x, at.y + label_size.y + 2), theme_color(slot::Text2), description,
                  width);
        height += 2 + size.y;
    }
    return height;
}

// The label is painted first because its height decides where the toggle goes. It also scopes the
// ids, so two rows with the same label in one ID scope would share their toggle's id and stored
// width.
void settings_row_ui(std::string_view label, std::string_view description, bool& value, bool measuring) {
    ImGui::PushID(label.data(), label.data() + label.size());
    const ImGuiID row_id = ImGui::GetID("fila-ajuste");
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // A wide row keeps the control column's full 128 clear of the text; a
    // narrow one only what its toggle measured.
    constexpr float CONTROL_COLUMN = 128;
    // Until something is stored the full 128 is used. With an item spacing of 8 the row then
    // stores 36 + 8 + 12 = 56, and the label column of a 400 wide row grows from 272 to 344 in the
    // next frame.
    const float reserved = measuring ? storage->GetFloat(row_id, CONTROL_COLUMN) : CONTROL_COLUMN;
    const float available = ImGui::GetContentRegionAvail().x;
    const float label_width = settings_label_width(available, reserved);
    const ImVec2 at = ImGui::GetCurrentWindow()->DC.CursorPos;
    const float height = settings_label_ui(at, label, description, label_width);
    // The toggle sits at the right end, centred on the label column.
    const float toggle_width = 36, toggle_height = 20;
    const float right = at.x + available;
    const float row_height = std::max(height, toggle_height);
    ImGui::SetCursorScreenPos(ImVec2(right - toggle_width, at.y + (row_height - toggle_height) / 2));
    toggle_switch("interruptor", value);
    const float used = toggle_width;
    // Goes back to the row's origin so that the Dummy covers the whole row and the next item
    // starts below it, not below the toggle.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(available, row_height));
    if (measuring) {
        const float measured = std::min(used + ImGui::GetStyle().ItemSpacing.x + 12, CONTROL_COLUMN);
        // Once stored, the next frame reads the same width back, so the repaints stop by
        // themselves.
        if (std::abs(measured - reserved) > 0.5f) {
            storage->SetFloat(row_id, measured);
            gui::request_repaint();
        }
    }
    ImGui::PopID();
}

}  // namespace tolvenar::widgets
