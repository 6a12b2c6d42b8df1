/*
 * Turns the room chat's typing notices into a line of text behind three dots, drawn anew each
 * frame. Names are gathered first and then handed to the drawing call, which picks the wording by
 * their number. No animation state is kept: the lit dot follows from the clock alone, and a
 * visible line asks for its next frame when the dot is due to change.
 */
#include "room_screen/chat/typing_line.h"

#include "i18n/i18n.h"
#include "room_screen/shared_operations.h"
#include "widgets/interaction.h"

#include <imgui.h>

#include <chrono>
#include <cmath>

namespace tolvenar::room_screen::chat {

namespace {

constexpr double DOT_STEP = 0.4;

}  // namespace

std::vector<std::string> typing_member_names(RoomScreenState& state) {
    std::vector<std::string> names;
    // The nullopt picks the room chat over a community channel. Stale entries are removed from the
    // state itself, so reading the names also changes it.
    const std::vector<std::uint16_t> slots = room::retire_stale_entries(state.typing, std::nullopt, state.now());
    names.reserve(slots.size());
    for (const std::uint16_t slot : slots) names.push_back(member_display_name(state.members, slot));
    return names;
}

std::optional<std::string> typing_line_text(const std::vector<std::string>& names) {
    switch (names.size()) {
    case 0: return std::nullopt;
    case 1: return tr_format("{name} is typing…", {{"name", names[0]}});
    case 2: return tr_format("{first} and {second} are typing…", {{"first", names[0]}, {"second", names[1]}});
    default: return std::string(tr("Several people are typing…"));
    }
}

int typing_lit_dot(double seconds) {
    const auto step = static_cast<long long>(std::floor(seconds / DOT_STEP));
    // The added 3 keeps the result in 0..2 for negative times too: step -1 gives 2. At 1.21 s the
    // step is 3, so dot 0 is lit again.
    return static_cast<int>((step % 3 + 3) % 3);
}

theme::Rgba typing_dot_color(theme::Rgba color, int dot, int lit) {
    return dot == lit ? color : theme::scaled(color, 0.35f);
}

void typing_indicator_ui(const std::vector<std::string>& names) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(0.f, ImGui::GetContentRegionAvail().x);
    // Comes before the early return, so the row takes its height even when there is nothing to
    // draw.
    widgets::allocate(ImGui::GetID("escribiendo"), ImVec2(width, TYPING_ROW_HEIGHT), widgets::Sense::Hover);
    const std::optional<std::string> line = typing_line_text(names);
    if (!line) return;
    const theme::Rgba color = theme::theme_color(theme::Text3);
    const double t = widgets::ui_time();
    const int lit = typing_lit_dot(t);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float centre_y = at.y + TYPING_ROW_HEIGHT / 2;
    for (int k = 0; k < 3; ++k)
        draw->AddCircleFilled(ImVec2(at.x + 6 + 6.f * k, centre_y), 2.2f,
                              widgets::draw_color(typing_dot_color(color, k, lit)), 12);
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 12);
    // The last dot ends about 20 px in; the text starts at 26, and that offset is taken off its
    // width.
    const float room = std::max(0.f, width - 26);
    const std::string shown = widgets::elide_to_width(font, *line, room);
    const ImVec2 size = widgets::text_size(font, shown);
    widgets::draw_text(draw, font, ImVec2(at.x + 26, std::round(centre_y - size.y / 2)), color, shown);
    // Time left until the next dot: 0.15 s at t = 0.25. The 0.01 floor avoids a near-zero wait
    // just before a step.
    const double wait = std::max(0.01, DOT_STEP - std::fmod(t, DOT_STEP));
    widgets::request_repaint_after(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(wait)));
}

}  // namespace tolvenar::room_screen::chat
