// What the Home screen's two files share: the layout steps both take, and
// the two grids, the saved rooms' tiles and the communities' cards.
#pragma once

#include "home/home_screen.h"
#include "widgets/buttons.h"
#include "widgets/interaction.h"

#include <imgui.h>

namespace tolvenar::home::detail {

inline constexpr float HOVER_EASE = 0.1f;  // seconds a hover highlight takes to come and go

inline DrawnRect drawn_rect(ImVec2 min, ImVec2 max) { return {min.x, min.y, max.x, max.y}; }

inline DrawnButton drawn_button(const widgets::TextButton& button, const widgets::Response& response) {
    return {button.text, button.enabled, button.busy, button.kind, drawn_rect(response.min, response.max)};
}

// Moves the layout past a block painted by hand from `top`.
inline void skip_past(float left, float top, float width, float height) {
    ImGui::SetCursorScreenPos(ImVec2(left, top));
    ImGui::Dummy(ImVec2(width, height));
}

inline void gap(float height) { ImGui::Dummy(ImVec2(0, height)); }

inline void framed(ImDrawList* draw, ImVec2 min, ImVec2 max, theme::Slot fill, theme::Slot outline, float radius) {
    draw->AddRectFilled(min, max, widgets::draw_color(fill), radius);
    draw->AddRect(min, max, widgets::draw_color(outline), radius, 0, 1);
}

// The grids at the layout's cursor; what they drew goes into `drawn`.
void room_tiles_ui(const HomeInputs& in, HomeOutcome& out, DrawnHome& drawn);
void community_cards_ui(const HomeInputs& in, HomeOutcome& out, DrawnHome& drawn);

}  // namespace tolvenar::home::detail
