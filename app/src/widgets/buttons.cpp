/*
 * Draws text buttons, square icon buttons and dialog headers in the toolkit's immediate mode: a
 * call works out its size, reserves the space, paints into the current window's draw list and
 * returns that frame's response. Colours are picked per kind from the theme, and the hover fade
 * blends two of them. A text button's reserved width and the placing of its parts start from the
 * same measurement, so the two have to change together. The dialog headers reuse the icon button
 * for closing.
 */
#include "widgets/buttons.h"

#include "i18n/i18n.h"
#include "theme/theme_style.h"
#include "widgets/icons.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::widgets {

namespace {

using theme::Rgba;
using theme::theme_color;
namespace slot = theme;

constexpr float HOVER_SECONDS = 0.1f;
constexpr Rgba TRANSPARENT{0, 0, 0, 0};
using theme::WHITE;

// NavId outlives mouse use, so the highlight flag is checked too: the ring shows only while the
// toolkit would mark its own focused item.
bool has_keyboard_focus(ImGuiID id) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.NavId == id && !g.NavDisableHighlight;
}

}  // namespace

// The angle comes from the clock, not from stored state, so spinners drawn in one frame turn in
// step. At 2.25 s the remainder 0.25 puts the start at π/2 and the end at 2π.
void paint_spinner(ImDrawList* draw, ImVec2 centre, theme::Rgba color, float radius) {
    const float start = static_cast<float>(std::fmod(ui_time(), 1.0) * 2 * IM_PI);
    draw->PathArcTo(centre, radius, start, start + 1.5f * IM_PI, 18);
    draw->PathStroke(draw_color(color), 0, 2);
    gui::request_repaint();
}

// Disabled and busy are tested before the kind, so both look alike in each kind, and three equal
// fills leave the hover blend nothing to show. A kind outside 1 to 4 gets the primary set.
ButtonColors text_button_colors(std::uint8_t kind, bool enabled, bool busy) {
    if (!enabled || busy) {
        const Rgba fill = theme_color(slot::Surface2);
        return {fill, fill, fill, theme_color(slot::Text3), true};
    }
    switch (kind) {
    case 1:
        return {theme_color(slot::Surface4), theme_color(slot::ButtonHover), theme_color(slot::ButtonPress),
                theme_color(slot::Text)};
    case 2:
        return {TRANSPARENT, theme_color(slot::Surface3), theme_color(slot::Surface4), theme_color(slot::Text2)};
    case 3:
        return {theme_color(slot::Danger), theme_color(slot::DangerHover), theme_color(slot::DangerPress), WHITE};
    case 4: {
        const Rgba d = theme_color(slot::Danger);
        return {theme::scaled(d, 0.12f), theme::scaled(d, 0.20f), theme::scaled(d, 0.28f),
                theme_color(slot::DangerText)};
    }
    default:
        return {theme_color(slot::Accent), theme_color(slot::AccentHover), theme_color(slot::AccentPress),
                theme_color(slot::OnAccent)};
    }
}

// The sum of both sides: the content is centred in the box, so 28 leaves 14 on the left and 14 on
// the right.
float text_button_padding(float height) { return height >= 50 ? 48.f : 28.f; }

namespace {

// The label's width and what goes before it.
struct ButtonContent {
    float label = 0, extra = 0;
};
ButtonContent button_content(const TextButton& b) {
    ButtonContent c;
    c.label = text_size(font_for(gui::Family::Semibold, b.font_size), b.text).x;
    // The spinner has radius 6 and a stroke of 2, hence 14 across, plus a gap of 7. Busy comes
    // first, so a button with an icon swaps it for the spinner.
    if (b.busy) c.extra = 14 + 7;
    else if (b.icon) c.extra = text_size(font_for(gui::Family::Icons, 17), *b.icon).x + 7;
    return c;
}

}  // namespace

// A label 60 wide with an icon 17 wide at height 36 gives 60 + 24 + 28 = 112, unless the given
// minimum or the theme's is larger.
float text_button_width(const TextButton& b) {
    const ButtonContent c = button_content(b);
    const float least = std::max(b.min_width.value_or(0.f), theme::widget_style().min_interactive_width);
    return std::max(least, c.label + c.extra + text_button_padding(b.height));
}

Response text_button(const TextButton& b) {
    const ButtonColors colors = text_button_colors(b.kind, b.enabled, b.busy);
    const gui::FontId label_font = font_for(gui::Family::Semibold, b.font_size);
    const gui::FontId icon_font = font_for(gui::Family::Icons, 17);
    const ButtonContent parts = button_content(b);
    const float extra = parts.extra;
    const float content = parts.label + extra;
    const float width = text_button_width(b);
    const ImGuiID id = ImGui::GetID(b.text.c_str());
    const bool active = b.enabled && !b.busy;
    Response r = active ? allocate(id, ImVec2(width, b.height), Sense::Click)
                        : allocate(id, ImVec2(width, b.height), Sense::Hover);
    if (!active) r.clicked = false;
    if (!r.visible) return r;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Seeding the hash with the button's id gives each button its own fade. Going inactive under
    // the pointer sends the target back to false.
    const float t = animate_bool(ImHashStr("hover", 0, id), active && r.hovered, HOVER_SECONDS);
    const Rgba fill = active && r.held ? colors.pressed : theme::lerp(colors.base, colors.hovered, t);
    const float radius = b.corner_radius;
    if (fill.a > 0) draw->AddRectFilled(r.min, r.max, draw_color(fill), radius);
    if (colors.border) draw->AddRect(r.min, r.max, draw_color(theme_color(slot::Line)), radius, 0, 1);
    if (has_keyboard_focus(id))
        draw->AddRect(ImVec2(r.min.x - 2, r.min.y - 2), ImVec2(r.max.x + 2, r.max.y + 2),
                      draw_color(theme_color(slot::Text3)), radius + 2, 0, 1.5f);
    const float centre_y = (r.min.y + r.max.y) / 2;
    // Rounded to a whole pixel to keep glyph edges sharp: a box from 100 to 240 with 84 of content
    // starts at 170 - 42 = 128.
    float left = std::round((r.min.x + r.max.x) / 2 - content / 2);
    if (b.busy) {
        paint_spinner(draw, ImVec2(left + 7, centre_y), colors.label);
        left += extra;
    } else if (b.icon) {
        const ImVec2 size = text_size(icon_font, *b.icon);
        draw_text(draw, icon_font, ImVec2(left, std::round(centre_y - size.y / 2)), colors.label, *b.icon);
        left += extra;
    }
    const ImVec2 size = text_size(label_font, b.text);
    draw_text(draw, label_font, ImVec2(left, std::round(centre_y - size.y / 2)), colors.label, b.text);
    if (active) pointing_hand(r);
    return r;
}

// There is no pressed fill here, and only kind 1 changes its glyph colour on hover.
IconButtonColors styled_button_colors(std::uint8_t kind) {
    switch (kind) {
    case 1:
        return {TRANSPARENT, theme_color(slot::Surface3), theme_color(slot::Text2), theme_color(slot::Text)};
    case 2: {
        const Rgba d = theme_color(slot::Danger);
        return {theme::scaled(d, 0.16f), theme::scaled(d, 0.24f), theme_color(slot::DangerText),
                theme_color(slot::DangerText)};
    }
    case 3: {
        const Rgba a = theme_color(slot::Accent);
        return {theme::scaled(a, 0.14f), theme::scaled(a, 0.22f), a, a};
    }
    case 4: {
        const Rgba a = theme_color(slot::Accent);
        return {theme_color(slot::AccentSoft), theme::scaled(a, 0.20f), a, a};
    }
    default:
        return {theme_color(slot::Surface3), theme_color(slot::Surface4), theme_color(slot::Text),
                theme_color(slot::Text)};
    }
}

float styled_button_glyph_size(float side) { return std::clamp(side * 0.44f, 15.f, 21.f); }

Response styled_button(std::string_view id_text, const char* glyph, std::string_view tooltip, std::uint8_t kind,
                       float side) {
    // The view need not end in a zero byte, so both ends are passed. Equal texts in one id scope
    // would share an id, hence also a fade.
    const ImGuiID id = ImGui::GetID(id_text.data(), id_text.data() + id_text.size());
    Response r = allocate(id, ImVec2(side, side), Sense::Click);
    if (!r.visible) return r;
    const IconButtonColors colors = styled_button_colors(kind);
    const float t = animate_bool(ImHashStr("hover", 0, id), r.hovered, HOVER_SECONDS);
    const Rgba fill = theme::lerp(colors.base, colors.hovered, t);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (fill.a > 0) draw->AddRectFilled(r.min, r.max, draw_color(fill), 10);
    draw_text_centred(draw, font_for(gui::Family::Icons, styled_button_glyph_size(side)), r.centre(),
                      r.hovered ? colors.glyph_hovered : colors.glyph, glyph);
    pointing_hand(r);
    hover_text(r, tooltip);
    return r;
}

namespace {

bool title_bar(std::string_view title) {
    const float height = theme::widget_style().min_interactive_height;
    const float width = ImGui::GetContentRegionAvail().x;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const gui::FontId font = font_for(gui::Family::Semibold, 18);
    const ImVec2 size = text_size(font, title);
    draw_text(draw, font, ImVec2(at.x, std::round(at.y + (height - size.y) / 2)), theme_color(slot::Text), title);
    const float side = 32;
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - side, at.y + (height - side) / 2));
    const Response close = styled_button("cerrar", ICON_CLOSE, tr("Close  ·  Esc"), 1, side);
    // Back to the start so that one item covers the row; the content after it then starts below
    // the header, wherever the button left the cursor.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, height));
    return close.clicked;
}

}  // namespace

bool dialog_title_bar(std::string_view title) {
    const bool closed = title_bar(title);
    // Moving the cursor directly adds just these 4, where a spacing item would bring the style's
    // item spacing along.
    ImGui::GetCurrentWindow()->DC.CursorPos.y += 4;
    return closed;
}

bool dialog_title_bar_tight(std::string_view title) { return title_bar(title); }

}  // namespace tolvenar::widgets
