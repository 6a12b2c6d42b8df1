/*
 * Lays out three kinds of row in which an avatar stands beside text. Each row pushes its own item
 * spacing, draws the avatar, continues on the same line and pops the spacing again at its end.
 * Text painted through the draw list is followed by a Dummy of its size, without which ImGui would
 * not advance or measure it. The call row also schedules the repaint for its blinking ring.
 */
#include "widgets/avatar_rows.h"

#include "widgets/avatars.h"
#include "widgets/icons.h"
#include "widgets/text_links.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolvenar::widgets {

namespace {

using theme::theme_color;
namespace slot = theme;

constexpr const char* ICON_CALLING = icons::PHONE_OUTGOING;  // phone-outgoing: the own call, still ringing

// One row of text in the rest of the line, cut with "…".
void text_line(gui::FontId font, theme::Rgba color, std::string_view text) {
    // The space left can be negative in a narrow window.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.f);
    const std::string shown = elide_to_width(font, text, width);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    draw_text(ImGui::GetWindowDrawList(), font, at, color, shown);
    ImGui::Dummy(ImVec2(text_size(font, shown).x, font.size));
}

}  // namespace

void call_window_row(const CallWindowRow& row) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12, 0));
    const double time = ui_time();
    // The sine of 2t is positive for the first π/2 seconds and negative for the next, so the ring
    // is on and off for equal times.
    const bool ring = std::sin(2 * time) > 0;
    std::uint64_t id = 0;
    // Takes at most the first eight bytes; a shorter id leaves the remaining bytes zero.
    std::memcpy(&id, row.person.data(), std::min(sizeof id, row.person.size()));
    clickable_avatar("llamada", id, row.picture, row.name, 48, ring);
    // The ring changes at every multiple of π/2 s.
    const double period = IM_PI / 2;
    // At 2.0 s one period of about 1.571 s has passed, so the next change is at 3.142 s and the
    // repaint is asked for 1.142 s from now.
    const double next = (std::floor(time / period) + 1) * period;
    request_repaint_after(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(next - time)));
    ImGui::SameLine();
    // The group keeps the status under the name; without it the second line would start under the
    // avatar.
    ImGui::BeginGroup();
    text_line(font_for(gui::Family::Medium, 15), theme_color(slot::Text), row.name);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const gui::FontId icon = font_for(gui::Family::Icons, 13);
    const gui::FontId body = font_for(gui::Family::Proportional, 13);
    const char* glyph = row.offer ? ICON_PHONE : ICON_CALLING;
    draw_text(draw, icon, at, theme_color(slot::Accent), glyph);
    // The gap after the icon is the width of two spaces in the text font.
    const float glyph_width = text_size(icon, glyph).x + text_size(body, "  ").x;
    draw_text(draw, body, ImVec2(at.x + glyph_width, at.y), theme_color(slot::Accent), row.status);
    ImGui::Dummy(ImVec2(glyph_width + text_size(body, row.status).x, body.size));
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

void member_line(std::string_view id, const gui::Texture* picture, std::string_view name) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
    ImGui::Dummy(ImVec2(30, 20));
    ImGui::SameLine(0, 0);
    compact_avatar(id, picture, name, 20, false, false);
    ImGui::SameLine();
    const gui::FontId font = font_for(gui::Family::Proportional, 12.5f);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Centres the text on the 20-high avatar: at size 12.5 the offset of 3.75 rounds to 4.
    window->DC.CursorPos.y += std::round((20 - font.size) / 2);
    text_line(font, theme_color(slot::Text2), name);
    ImGui::PopStyleVar();
}

std::optional<std::string> message_row(std::string_view id, const gui::Texture* picture, std::string_view author,
                                       const std::function<void()>& header, std::string_view text) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12, 1));
    compact_avatar(id, picture, author, 36, false, false);
    ImGui::SameLine();
    ImGui::BeginGroup();
    // Calling an empty std::function would throw, so a message may come without a header.
    if (header) header();
    // Puts the message's id on the stack, so that ids made inside the text differ between messages
    // with the same links.
    ImGui::PushID(id.data(), id.data() + id.size());
    std::optional<std::string> clicked = text_with_links_ui(text);
    ImGui::PopID();
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    return clicked;
}

}  // namespace tolvenar::widgets
