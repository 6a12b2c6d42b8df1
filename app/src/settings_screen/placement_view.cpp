/*
 * Draws a column of pills that the user drags to place and resize, and reports what the pointer
 * did to them. Each frame every item is measured, given a rectangle, tested for the pointer and
 * only then painted, so its colour follows the state of that same frame. Resizing and finishing go
 * into the caller's result, while dragging any other pill, Done included, returns as movement. The
 * rectangles drawn last are kept in one static array with a slot for each kind, which
 * drawn_placement_row looks up by mark name.
 */
#include "settings_screen/placement_view.h"

#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "widgets/test_marks.h"

#include <imgui_internal.h>
#include "widgets/avatars.h"
#include "widgets/interaction.h"

#include <algorithm>
#include <cmath>

namespace tolvenar::settings_screen {

namespace {

using i18n::tr;
using Kind = PlacementItem::Kind;

constexpr const char* GLYPH_RESIZE = icons::ARROWS_OUT;  // arrows out: the resize pill

// The width of a pill without its text, at scale 1. It matches where the text is drawn: a person's
// text starts at 36, which leaves 30 after it, and the resize text starts at 30 and leaves 14.
float base_width(Kind kind) {
    switch (kind) {
    case Kind::Person: return 66;
    case Kind::Text: return 28;
    case Kind::ResizeHandle: return 44;
    case Kind::DoneButton: return 36;
    }
    return 28;
}

// Darker by k, the opacity kept.
theme::Rgba darker(theme::Rgba color, float k) {
    // Rounded to the nearest value: 200 times 0.8 gives 160. The clamp keeps a factor above 1 from
    // overflowing the byte.
    const auto channel = [k](std::uint8_t c) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(c * k, 0.f, 255.f)));
    };
    return {channel(color.r), channel(color.g), channel(color.b), color.a};
}

const char* row_mark(Kind kind) {
    switch (kind) {
    case Kind::Person: return "colocar-persona";
    case Kind::Text: return "colocar-texto";
    case Kind::ResizeHandle: return "colocar-tamano";
    case Kind::DoneButton: return "colocar-hecho";
    }
    return "colocar-texto";
}

// The kind's number is the index, so a new kind needs a slot here, a name in row_mark and a wider
// loop in drawn_placement_row. Two items of one kind share a slot, and the later one stays.
std::array<std::optional<PlacementRow>, 4>& drawn_rows() {
    static std::array<std::optional<PlacementRow>, 4> rows;
    return rows;
}

}  // namespace

std::optional<PlacementRow> drawn_placement_row(std::string_view mark) {
    for (std::size_t kind = 0; kind < 4; ++kind)
        if (mark == row_mark(static_cast<Kind>(kind))) return drawn_rows()[kind];
    return std::nullopt;
}

void forget_placement_rows() { drawn_rows() = {}; }

// The mean of both axes counts, and 90 units of it change the factor by 1. A move of 18 right and
// 18 down takes 1.0 to 1.2 before the limits, while 10 right and 10 up cancel out. A size that is
// not finite starts from 1, and a result that is not finite leaves the size as it was.
float resized_factor(float size, float dx, float dy) {
    const float s = std::isfinite(size) ? size : 1.0f;
    const float grown = s + (dx + dy) / 2 / 90;
    return std::clamp(std::isfinite(grown) ? grown : s, PLACEMENT_MIN_SIZE, PLACEMENT_MAX_SIZE);
}

// Rows are 32 high and 38 apart, so 6 stays free between them: at scale 1 row 2 runs from 85 to
// 117. text_width comes in already scaled, as it is measured in the scaled font, and must not be
// multiplied by s again. A long text stops the pill at 288.
PlacementRow placement_row(ImVec2 origin, std::size_t index, Kind kind, float text_width, float s) {
    const float left = origin.x + 6 * s;
    const float top = origin.y + 9 * s + 38 * s * static_cast<float>(index);
    const float width = std::min(288 * s, base_width(kind) * s + text_width);
    return {ImVec2(left, top), ImVec2(left + width, top + 32 * s)};
}

// The point gives the vertical middle in either case; centred only decides whether x is the middle
// or the left edge. The rectangle returned is that of the text alone.
PlacementRow placement_text(ImDrawList* draw, ImVec2 at, bool centred, std::string_view text, gui::FontId font,
                            theme::Rgba color) {
    const ImVec2 size = widgets::text_size(font, text);
    const ImVec2 min(centred ? at.x - size.x / 2 : at.x, at.y - size.y / 2);
    widgets::draw_text(draw, font, min, color, text);
    return {min, ImVec2(min.x + size.x, min.y + size.y)};
}

// result is written only when something happens and is not cleared here, so the caller has to
// start each frame with a fresh one. mark_offset shifts the marks and the remembered rectangles,
// not the drawing.
PlacementPointer placement_preview_ui(ImVec2 origin, const PlacementItems& items, float size,
                                      std::optional<ImVec2> outer_position, PlacementResult& result,
                                      ImVec2 mark_offset) {
    const float s = std::clamp(std::isfinite(size) ? size : 1.0f, PLACEMENT_MIN_SIZE, PLACEMENT_MAX_SIZE);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImGuiID pill = ImGui::GetID("pastilla");
    // Half of the row height, which makes the ends round.
    const float radius = std::round(16 * s);
    PlacementPointer pointer;
    forget_placement_rows();

    for (std::size_t i = 0; i < items.size(); ++i) {
        const PlacementItem& item = items[i];
        const std::string_view label = item.kind == Kind::ResizeHandle ? tr("Drag to resize")
                                       : item.kind == Kind::DoneButton ? tr("Done")
                                                                        : std::string_view(item.text);
        const gui::FontId font = widgets::font_for(
            item.kind == Kind::Person || item.kind == Kind::DoneButton ? gui::Family::Medium : gui::Family::Proportional,
            (item.kind == Kind::Person || item.kind == Kind::DoneButton ? 13 : 12.5f) * s);
        const float text_width = widgets::text_size(font, label).x;
        const PlacementRow row = placement_row(origin, i, item.kind, text_width, s);
        // The ID comes from the item's position, seeded with the window's own ID, so equal texts
        // do not clash. Items must keep their places during a drag, or the held state passes to
        // another row.
        const ImGuiID id = ImHashData(&i, sizeof i, pill);
        const widgets::Response r = widgets::interact(id, row.min, row.max, widgets::Sense::ClickAndDrag);
        const float middle = (row.min.y + row.max.y) / 2;

        theme::Rgba fill = theme::theme_color(theme::Background);
        if (item.kind == Kind::ResizeHandle && (r.hovered || r.held)) fill = darker(fill, 0.8f);
        if (item.kind == Kind::DoneButton)
            fill = r.hovered ? theme::theme_color(theme::Accent) : darker(theme::theme_color(theme::Accent), 0.85f);
        draw->AddRectFilled(row.min, row.max, widgets::draw_color(fill), radius);

        switch (item.kind) {
        case Kind::Person: {
            const float avatar = 24 * s;
            // The avatar is laid out at the cursor, unlike the texts, which take a position. That
            // is why the cursor is put back to the origin after the loop.
            ImGui::SetCursorScreenPos(ImVec2(row.min.x + 16 * s - avatar / 2, middle - avatar / 2));
            widgets::compact_avatar("compacto", item.picture, item.text, avatar, true, false);
            placement_text(draw, ImVec2(row.min.x + 36 * s, middle), false, label, font,
                           theme::theme_color(theme::Text));
            break;
        }
        case Kind::Text:
            placement_text(draw, ImVec2((row.min.x + row.max.x) / 2, middle), true, label, font,
                           theme::theme_color(theme::Text2));
            break;
        case Kind::ResizeHandle:
            placement_text(draw, ImVec2(row.min.x + 16 * s, middle), true, GLYPH_RESIZE,
                           widgets::font_for(gui::Family::Icons, 14 * s), theme::theme_color(theme::Text2));
            placement_text(draw, ImVec2(row.min.x + 30 * s, middle), false, label, font,
                           theme::theme_color(theme::Text2));
            break;
        case Kind::DoneButton:
            placement_text(draw, ImVec2((row.min.x + row.max.x) / 2, middle), true, label, font,
                           theme::theme_color(theme::Background));
            break;
        }
        const PlacementRow marked{ImVec2(row.min.x + mark_offset.x, row.min.y + mark_offset.y),
                                  ImVec2(row.max.x + mark_offset.x, row.max.y + mark_offset.y)};
        widgets::mark_area(row_mark(item.kind), r.held ? "held" : "", marked.min, marked.max);
        drawn_rows()[static_cast<std::size_t>(item.kind)] = marked;

        if (item.kind == Kind::ResizeHandle) {
            // This is the movement of one frame, added to the current factor. A drag builds up
            // only if the caller passes the new factor back in as size.
            const ImVec2 delta = ImGui::GetIO().MouseDelta;
            if (r.held && (delta.x != 0 || delta.y != 0)) result.resized = resized_factor(s, delta.x, delta.y);
        } else if (r.held) {
            pointer.moving = true;
        }
        // Without a known outer position there is nothing to hand over, and the click leaves the
        // result untouched.
        if (item.kind == Kind::DoneButton && r.clicked && outer_position) result.done = *outer_position;
    }
    // The rows' place in the layout, so that the window knows its content.
    ImGui::SetCursorScreenPos(origin);
    // A fixed area, whatever the number of items. It holds seven rows: the last ends at 9 + 38 * 6
    // + 32 = 269, with the same 9 below as above, and the widest pill of 288 has 6 on either side.
    ImGui::Dummy(ImVec2(300 * s, 278 * s));
    return pointer;
}

}  // namespace tolvenar::settings_screen
