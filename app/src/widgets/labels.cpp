/*
 * Paints blocks and marks straight into a draw list, placing them from text sizes measured with
 * the same font that draws them. Functions that are handed a draw list work at the caller's
 * coordinates and leave the layout alone, while empty_state_block and caption_label start at the
 * layout cursor and end with a Dummy that reserves what they painted. The sound bars keep their
 * geometry a pure function of time, and only their painter reads the clock and schedules the next
 * frame.
 */
#include "widgets/labels.h"

#include "gui/cover.h"
#include "i18n/i18n.h"
#include "levels/level_pill.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolvenar::widgets {

namespace {

using theme::Rgba;
using theme::theme_color;
namespace slot = theme;

// Each line of a text wrapped at a width, as the toolkit breaks them; no
// list is kept, so a steady frame allocates nothing.
template <class Visit>
void for_each_wrapped_line(gui::FontId font, std::string_view text, float width, Visit visit) {
    // The wrap call wants a scale relative to the font's own size, not pixels: size 14 from a font
    // of size 28 gives 0.5.
    const float scale = font.size / font.font->FontSize;
    const char* s = text.data();
    const char* end = text.data() + text.size();
    while (s < end) {
        const char* cut = font.font->CalcWordWrapPositionA(scale, s, end, width);
        // When not even one character fits, the wrap position does not move; stepping a byte
        // forward keeps the loop from running forever.
        if (cut == s) cut = s + 1;
        const char* line_end = cut;
        const char* newline = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(cut - s)));
        // The wrap position can lie beyond a line break, so the first newline inside the piece
        // ends the line instead.
        if (newline) line_end = cut = newline;
        visit(std::string_view(s, static_cast<std::size_t>(line_end - s)));
        s = cut;
        // Skips the blanks at the break but at most one newline, so empty rows survive: "a\n\nb"
        // visits "a", an empty line and "b". Spaces after that newline stay as indentation.
        while (s < end && (*s == ' ' || *s == '\n')) {
            const bool was_newline = *s == '\n';
            ++s;
            if (was_newline) break;
        }
    }
}

}  // namespace

void empty_state_block(const char* glyph, std::string_view title, std::string_view text) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float available = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = window->DC.CursorPos;
    const float centre_x = at.x + available / 2;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddCircleFilled(ImVec2(centre_x, at.y + 32), 32, draw_color(theme_color(slot::Surface2)), 48);
    draw_text_centred(draw, font_for(gui::Family::Icons, 28), ImVec2(centre_x, at.y + 32), theme_color(slot::Text2),
                      glyph);
    // The disc of radius 32 takes 64 in height, then 12 of gap, so the title starts 76 below the
    // cursor.
    float y = at.y + 64 + 12;
    const gui::FontId title_font = font_for(gui::Family::Semibold, 18);
    const ImVec2 title_size = text_size(title_font, title);
    draw_text(draw, title_font, ImVec2(std::round(centre_x - title_size.x / 2), y), theme_color(slot::Text), title);
    y += title_size.y + 4;
    const float width = std::min(available, 380.f);
    const gui::FontId body = font_for(gui::Family::Proportional, 14);
    // Lines are measured and drawn one at a time because each is centred on its own; drawing with
    // a wrap width would align them all to the left.
    for_each_wrapped_line(body, text, width, [&](std::string_view line) {
        const ImVec2 size = text_size(body, line);
        draw_text(draw, body, ImVec2(std::round(centre_x - size.x / 2), y), theme_color(slot::Text2), line);
        y += body.size;
    });
    // The draw list calls did not move the layout cursor, so the height is claimed here. A
    // one-line title of size 18 and two text lines end at 76 + 18 + 4 + 28 = 126.
    ImGui::Dummy(ImVec2(available, y - at.y));
}

PaintedRect paint_pill_label(ImDrawList* draw, float right_x, float centre_y, std::string_view text, Rgba color,
                             bool with_dot) {
    const gui::FontId font = font_for(gui::Family::Semibold, 11.5f);
    const ImVec2 size = text_size(font, text);
    // Padding is 9 on each side, and the dot adds 12 before the text: a text 40 wide gives 58, or
    // 70 with the dot. The text offsets 9 and 21 below must change together with these numbers.
    const float width = size.x + 18 + (with_dot ? 12 : 0);
    const ImVec2 min(right_x - width, centre_y - 11), max(right_x, centre_y + 11);
    const float text_y = std::round(centre_y - size.y / 2);
    if (with_dot) {
        draw->AddRectFilled(min, max, draw_color(theme_color(slot::AccentSoft)), 11);
        draw->AddCircleFilled(ImVec2(min.x + 12, centre_y), 3, draw_color(color), 12);
        draw_text(draw, font, ImVec2(min.x + 21, text_y), color, text);
    } else {
        draw->AddRectFilled(min, max, draw_color(theme_color(slot::Surface3)), 11);
        draw_text(draw, font, ImVec2(min.x + 9, text_y), color, text);
    }
    return {min, max};
}

SoundBars sound_bar_geometry(float centre_x, float centre_y, float height, double time) {
    SoundBars out;
    // Bars are a fifth of the height wide and their centres 1.7 widths apart: height 20 gives bars
    // 4 wide, 6.8 from centre to centre.
    const float w = std::max(height / 5, 2.5f);
    out.bar_width = w;
    out.corner_radius = std::clamp(std::round(w / 2), 0.f, 255.f);
    // Time is floored to the 0.08 s grid, so 1.00 becomes 0.96 and extra frames within a step draw
    // the same bars. The delay in paint_sound_bars matches this step.
    const double t = std::floor(time / 0.08) * 0.08;
    for (int i = 0; i < 3; ++i) {
        const float x = centre_x + (static_cast<float>(i) - 1) * 1.7f * w;
        const double phase = (t - 0.18 * i) / 0.9;
        // The sine is mapped to 0.4..1 of the height, so bars of height 20 swing between 8 and 20.
        // The cycle lasts 0.9 s and each bar trails its left neighbour by 0.18 s.
        const float half = static_cast<float>(((std::sin(2 * IM_PI * phase) * 0.5 + 0.5) * 0.6 + 0.4) * height * 0.5);
        out.bars[static_cast<std::size_t>(i)] = {ImVec2(x - w / 2, centre_y - half), ImVec2(x + w / 2, centre_y + half)};
    }
    return out;
}

void paint_sound_bars(ImDrawList* draw, float centre_x, float centre_y, float height, Rgba color) {
    const SoundBars bars = sound_bar_geometry(centre_x, centre_y, height, ui_time());
    for (const PaintedRect& bar : bars.bars) draw->AddRectFilled(bar.min, bar.max, draw_color(color), bars.corner_radius);
    // Each painting asks for just one more frame, so the animation stops by itself once the bars
    // are no longer painted.
    request_repaint_after(std::chrono::milliseconds(80));
}

Response level_badge_ui(ImGuiID id_record, float x, float centre_y, std::uint32_t level) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Painting comes first because it answers the rectangle that the hover test needs.
    const levels::PillRect pill = levels::paint_level_badge(draw, x + 5, centre_y - 1, level);
    // Hashing with the record's id as seed gives each record's pill its own id, distinct from the
    // record's.
    const ImGuiID id = ImHashStr("nivel", 0, id_record);
    const Response r = interact(id, pill.min, pill.max, Sense::Hover);
    hover_text(r, tr_format("Level {level}", {{"level", level}}));
    return r;
}

void paint_texture_cover(ImDrawList* draw, const gui::Texture& texture, ImVec2 min, ImVec2 max, float corner_radius) {
    if (!texture) return;
    const gui::UvWindow uv = gui::cover_uv(static_cast<float>(texture.width()), static_cast<float>(texture.height()),
                                           max.x - min.x, max.y - min.y);
    draw->AddImageRounded(texture.id(), min, max, ImVec2(uv.u0, uv.v0), ImVec2(uv.u1, uv.v1), IM_COL32_WHITE,
                          corner_radius);
}

void WrappedText::paint(ImDrawList* draw, ImVec2 at) const { draw_text(draw, font, at, color, text, wrap_width); }

WrappedText layout_wrapped_text(std::string text, gui::FontId font, Rgba color, float wrap_width) {
    WrappedText out{std::move(text), font, color, wrap_width, {}};
    // Measured from out.text, since the parameter has already been moved from. paint reuses the
    // same font and wrap width, so changing those fields afterwards would make size stale.
    out.size = text_size(font, out.text, wrap_width);
    return out;
}

void caption_label(std::string_view text) {
    const gui::FontId font = font_for(gui::Family::Medium, 12);
    const ImVec2 size = text_size(font, text);
    draw_text(ImGui::GetWindowDrawList(), font, ImGui::GetCursorScreenPos(), theme_color(slot::Text3), text);
    ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, size.y));
}

}  // namespace tolvenar::widgets
