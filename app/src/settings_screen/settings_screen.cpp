/*
 * Draws the settings screen anew each frame, either wide, with the section list beside the open
 * page, or narrow, with a home list that gives way to one page under a back row. settings_screen
 * is the entry: it handles the back key, works out the area and the save bar, then hands both to
 * one of the two layouts. The layouts share SettingsScreenState, and a click on a section row
 * changes it directly. Save, Discard, Close and the update check are only written to the
 * SettingsAction for the caller to carry out. Both layouts draw the page through page_scroll, so
 * its margins and scrolling are set in one place.
 */
#include "settings_screen/settings_screen.h"

#include "gui/gui_context.h"
#include "gui/fonts.h"
#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "settings_screen/settings_parts.h"
#include "settings_screen/settings_search.h"
#include "theme/theme_colors.h"
#include "widgets/buttons.h"
#include "widgets/interaction.h"
#include "widgets/avatars.h"
#include "widgets/labels.h"
#include "widgets/row_into_view.h"
#include "widgets/test_marks.h"
#include "widgets/text_field.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

namespace tolvenar::settings_screen {

using theme::theme_color;
namespace slot = theme;

// Embedded counts as narrow at any width. Otherwise the comparison is strict, so a window exactly
// NARROW_BELOW wide still gets the wide layout.
bool narrow_layout(float window_width, bool embedded) { return embedded || window_width < NARROW_BELOW; }
bool narrow_row(float available_width) { return available_width < ROW_NARROW_BELOW; }

// Embedded fills the whole panel. Narrow keeps 8 free at each side and 16 above and below, but
// does not shrink under 240 by 320. On a smaller panel the area stays centred and overhangs
// equally: a panel 200 wide gives w = 240 and a left edge 20 before the panel's own.
Area screen_area(ImVec2 panel_min, ImVec2 panel_max, bool narrow, bool embedded) {
    if (embedded) return {panel_min, panel_max};
    const float panel_w = panel_max.x - panel_min.x, panel_h = panel_max.y - panel_min.y;
    if (narrow) {
        const float w = std::max(panel_w - 16, 240.f), h = std::max(panel_h - 32, 320.f);
        const ImVec2 min(panel_min.x + (panel_w - w) / 2, panel_min.y + (panel_h - h) / 2);
        return {min, ImVec2(min.x + w, min.y + h)};
    }
    // The wide area is a plain inset of 10 on each side with no minimum size.
    return {ImVec2(panel_min.x + 10, panel_min.y + 10), ImVec2(panel_max.x - 10, panel_max.y - 10)};
}

// The bar shows for unsaved changes or for a short while after a save. saved_left is filled
// independently of unsaved, so both can be set at once; unsaved_changes_bar then draws the unsaved
// face.
BarShown bar_shown(const SettingsScreenState& state, std::chrono::steady_clock::time_point now) {
    BarShown shown;
    // A saved_at later than now is ignored. Without that test the difference would be negative and
    // saved_left would come out longer than SAVED_SHOWN_FOR.
    if (state.saved_at && now - *state.saved_at < SAVED_SHOWN_FOR && now >= *state.saved_at)
        shown.saved_left = SAVED_SHOWN_FOR - (now - *state.saved_at);
    shown.shown = state.unsaved || shown.saved_left.has_value();
    return shown;
}

namespace {

constexpr const char* GLYPH_CHECK = icons::CHECK_CIRCLE;
constexpr const char* GLYPH_CLOSE = icons::X;
constexpr const char* GLYPH_BACK = icons::ARROW_LEFT;
constexpr const char* GLYPH_SEARCH = icons::MAGNIFYING_GLASS;

// The program's version and where its updates stand; its button asks for a
// new look at the download page.
void update_row(const updates::UpdateRowInputs& row, SettingsAction& action) {
    // Stays empty unless update_status_text fills it, so the control is registered only in frames
    // where there is a button to register.
    std::optional<widgets::Response> button;
    if (updates::update_status_text(row, std::max(ImGui::GetContentRegionAvail().x, 1.f), &button))
        action.write(action::CHECK_UPDATES);
    // Row codes 1 and 2 register the button as "off", every other code as "on".
    if (button) keep_control("buscar-actualizaciones", row.code != 1 && row.code != 2 ? "on" : "off", button->min, button->max);
}

// Has two faces in the same frame: a check with "Changes saved", or a warning dot with the Save
// and Discard buttons. The caller decides whether the bar shows at all; this function looks only
// at state.unsaved.
void unsaved_changes_bar(const SettingsScreenState& state, ImVec2 min, ImVec2 max, SettingsAction& action) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, widgets::draw_color(theme::Surface3), 14);
    draw->AddRect(min, max, widgets::draw_color(theme::LineStrong), 14, 0, 1);
    const float left = min.x + 12, right = max.x - 12, centre = (min.y + max.y) / 2;
    const gui::FontId text_font = widgets::font_for(gui::Family::Proportional, 14);
    if (!state.unsaved) {
        const gui::FontId icon = widgets::font_for(gui::Family::Icons, 16);
        widgets::draw_text(draw, icon, ImVec2(left + 8, centre - 8), theme_color(slot::Accent), GLYPH_CHECK);
        const std::string text = widgets::elide_to_width(text_font, tr("Changes saved"), right - left - 24);
        widgets::draw_text(draw, text_font, ImVec2(left + 24, centre - 9), theme_color(slot::Text), text);
        mark("barra-ajustes", "guardado", min, max);
        return;
    }
    widgets::TextButton save;
    save.text = std::string(tr("Save"));
    save.height = 34;
    save.font_size = 14;
    save.kind = 0;
    widgets::TextButton discard;
    discard.text = std::string(tr("Discard"));
    discard.height = 34;
    discard.font_size = 14;
    discard.kind = 2;
    const float save_width = widgets::text_button_width(save);
    const float discard_width = widgets::text_button_width(discard);
    // Half of the 34 high buttons, so both sit centred on the bar.
    const float top = centre - 17;
    // The buttons are laid from the right edge inwards, because their widths follow the translated
    // text. Save comes first, then Discard 8 to its left, and the message gets whatever remains.
    ImGui::SetCursorScreenPos(ImVec2(right - save_width, top));
    const widgets::Response saved = widgets::text_button(save);
    widgets::hover_text(saved, "Ctrl + S");
    mark_button("guardar-ajustes", save.enabled, saved);
    if (saved.clicked) action.write(action::SAVE);
    const float buttons_left = right - save_width - 8 - discard_width;
    ImGui::SetCursorScreenPos(ImVec2(buttons_left, top));
    const widgets::Response discarded = widgets::text_button(discard);
    mark_button("descartar-ajustes", discard.enabled, discarded);
    if (discarded.clicked) action.write(action::DISCARD);
    draw->AddCircleFilled(ImVec2(left + 5, centre), 4, widgets::draw_color(theme::Warning));
    // The text starts at left + 18, past the dot, and must end 8 before Discard. Long translations
    // on a narrow bar can make that width negative, so it is held at 0.
    const std::string text =
        widgets::elide_to_width(text_font, tr("Unsaved changes"), std::max(buttons_left - 8 - (left + 18), 0.f));
    widgets::draw_text(draw, text_font, ImVec2(left + 18, centre - 9), theme_color(slot::Text), text);
    mark("barra-ajustes", "pendiente", min, max);
}

// The title at the left, "Close  ·  Esc" at the right; the button closes.
void settings_header_row(std::string_view title, SettingsAction& action) {
    // The starting position is kept because the close button is placed by moving the cursor, and
    // the row's space is reserved from here afterwards.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float height = 32;
    const gui::FontId font = widgets::font_for(gui::Family::Heading, 26);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 size = widgets::text_size(font, title);
    widgets::draw_text(draw, font, ImVec2(at.x, at.y + (height - size.y) / 2), theme_color(slot::Text), title);
    widgets::TextButton close;
    close.text = std::string(tr("Close  ·  Esc"));
    close.icon = std::string(GLYPH_CLOSE);
    close.height = 34;
    close.font_size = 13;
    close.kind = 1;  // neutral: filled, not a ghost
    // The button is 34 high in a 32 high row, so it starts 1 above the row and ends 1 below it.
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - widgets::text_button_width(close), at.y + (height - close.height) / 2));
    const widgets::Response closed = widgets::text_button(close);
    mark_button("cerrar-ajustes", close.enabled, closed);
    if (closed.clicked) action.write(action::CLOSE);
    // Returns to the row's start and reserves exactly its size, so what follows begins under the
    // row and not wherever the button left the cursor.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, height));
}

// The narrow layout's header while a section is open. It only clears section_open;
// narrow_layout_ui has already chosen the page for this frame, so the home list appears in the
// next one.
void back_row(SettingsScreenState& state) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    widgets::TextButton back;
    back.text = std::string(tr("Back"));
    back.icon = std::string(GLYPH_BACK);
    back.height = 36;
    back.font_size = 14;
    back.kind = 2;
    const widgets::Response pressed = widgets::text_button(back);
    mark_button("volver-ajustes", back.enabled, pressed);
    // The delete confirmation is closed along with the section, so it is not still open when the
    // user comes back to that page.
    if (pressed.clicked) {
        state.section_open = false;
        state.delete_confirmation_open = false;
    }
    const gui::FontId font = widgets::font_for(gui::Family::Heading, 20);
    const std::string_view title = section_title(state.current);
    const ImVec2 size = widgets::text_size(font, title);
    widgets::draw_text(ImGui::GetWindowDrawList(), font,
                       ImVec2(at.x + widgets::text_button_width(back) + 10, at.y + (36 - size.y) / 2),
                       theme_color(slot::Text), title);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, 36));
}

// The scrolling part of a page, shared by both layouts. The inner margins are 17 each side, or 28
// at the left when embedded, and settings_section_page draws its rows between them.
void page_scroll(SettingsScreenInputs& inputs, ImVec2 size) {
    ImGui::BeginChild("##pagina-ajustes", size, false);
    // Called inside the child, while the child is ImGui's current window.
    widgets::scroll_row_into_view();
    const bool embedded = inputs.state.embedded;
    const float left = embedded ? 28 : 17, right = 17;
    ImGui::Dummy(ImVec2(0, 1));
    ImGui::Indent(left);
    // A negative item width makes default-width items stop this far from the right edge.
    ImGui::PushItemWidth(-right);
    ImGui::BeginGroup();
    // The rows take the width between the margins.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Indent moves only the left edge, so the right margin has to be cut from the window's own
    // rectangles. In an embedded child with 600 of usable width, the rows get 600 - 28 - 17 = 555.
    const float saved_max = window->WorkRect.Max.x;
    window->WorkRect.Max.x -= right;
    window->ContentRegionRect.Max.x -= right;
    settings_card_begin();
    settings_section_page(inputs);
    settings_card_end();
    // Both rectangles are put back before the group and the child end. WorkRect is restored from
    // the saved value, ContentRegionRect by adding the same amount again, so right must not change
    // in between.
    window->WorkRect.Max.x = saved_max;
    window->ContentRegionRect.Max.x += right;
    ImGui::EndGroup();
    ImGui::PopItemWidth();
    ImGui::Unindent(left);
    ImGui::Dummy(ImVec2(0, embedded ? 16 : 1));
    ImGui::EndChild();
}

// The outer child does not scroll, even with the mouse wheel. Only the child inside page_scroll
// does, which keeps the title and the close button in place while the page moves.
void section_view(SettingsScreenInputs& inputs, ImVec2 min, ImVec2 max) {
    ImGui::SetCursorScreenPos(min);
    ImGui::BeginChild("##seccion-ajustes", ImVec2(max.x - min.x, max.y - min.y), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    settings_header_row(section_title(inputs.state.current), inputs.action);
    // ImGui adds its item spacing after the header and again after this spacer. With a spacing of
    // 4 the gap is 4 + 12 + 4 = 20.
    ImGui::Dummy(ImVec2(0, 16 - ImGui::GetStyle().ItemSpacing.y));
    page_scroll(inputs, ImGui::GetContentRegionAvail());
    ImGui::EndChild();
}

// One row of the section list: 36 high, the glyph and the name.
bool section_row(SettingsSection section, bool current, float icon_size, std::string_view prefix) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // Every row uses the same "fila" name, so the section number on the ID stack is what keeps
    // their IDs apart.
    ImGui::PushID(static_cast<int>(section));
    const widgets::Response row = widgets::allocate(ImGui::GetID("fila"), ImVec2(width, 36), widgets::Sense::Click);
    ImGui::PopID();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The current row wins over hovering: it keeps the Selected fill and accent glyph even with
    // the pointer on it.
    theme::Slot icon_colour = slot::Text2, name_colour = slot::Text2;
    if (current) {
        draw->AddRectFilled(row.min, row.max, widgets::draw_color(theme::Selected), 10);
        icon_colour = slot::Accent;
        name_colour = slot::Text;
    } else if (row.hovered) {
        draw->AddRectFilled(row.min, row.max, widgets::draw_color(theme::Surface2), 10);
        icon_colour = name_colour = slot::Text;
    }
    const float centre = at.y + 18;
    const gui::FontId icon = widgets::font_for(gui::Family::Icons, icon_size);
    widgets::draw_text(draw, icon, ImVec2(at.x + 10, centre - icon_size / 2), theme_color(icon_colour),
                       section_glyph(section));
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 14);
    // The 46 is the 36 before the name plus 10 free at the right. The floor of 0 covers a list
    // narrower than that.
    const std::string name = widgets::elide_to_width(font, section_title(section), std::max(width - 46, 0.f));
    widgets::draw_text(draw, font, ImVec2(at.x + 36, centre - 9), theme_color(name_colour), name);
    widgets::pointing_hand(row);
    // Must come before the spacer below, since a Dummy would itself become the last item and take
    // the mark.
    mark_last_item(std::string(prefix) + std::string(section_mark(section)), current ? "actual" : "otra");
    ImGui::Dummy(ImVec2(0, 2 - ImGui::GetStyle().ItemSpacing.y));
    return row.clicked;
}

// Paints the card into a rectangle the caller chose and reserves no layout space. Its button
// writes the same CLOSE action as the header's, so going back to the call means leaving the
// settings.
void call_card(const std::string& name, ImVec2 min, ImVec2 max, SettingsAction& action) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, widgets::draw_color(theme::AccentSoft), 14);
    draw->AddRect(min, max, widgets::draw_color(theme::AccentLine), 14, 0, 1);
    const ImVec2 inner(min.x + 12, min.y + 12);
    widgets::paint_sound_bars(draw, inner.x + 6, inner.y + 8, 12, theme_color(slot::Accent));
    widgets::draw_text(draw, widgets::font_for(gui::Family::Semibold, 12), ImVec2(inner.x + 18, inner.y),
                       theme_color(slot::Accent), tr("Call in progress"));
    const gui::FontId name_font = widgets::font_for(gui::Family::Medium, 14);
    widgets::draw_text(draw, name_font, ImVec2(inner.x, inner.y + 20), theme_color(slot::Text),
                       widgets::elide_to_width(name_font, name, max.x - min.x - 24));
    // The button is 34 high, anchored 12 above the card's bottom, and spans the width between the
    // 12 margins.
    const ImVec2 b0(inner.x, max.y - 12 - 34), b1(max.x - 12, max.y - 12);
    const widgets::Response button =
        widgets::interact(ImGui::GetID("volver-llamada"), b0, b1, widgets::Sense::Click);
    theme::Rgba fill = theme_color(slot::Accent);
    // Hovering darkens each colour channel to nine tenths, cut to a whole number: 255 becomes 229.
    // Alpha is kept.
    if (button.hovered) fill = theme::Rgba{static_cast<std::uint8_t>(fill.r * 0.9f), static_cast<std::uint8_t>(fill.g * 0.9f),
                                           static_cast<std::uint8_t>(fill.b * 0.9f), fill.a};
    draw->AddRectFilled(b0, b1, widgets::draw_color(fill), 10);
    const gui::FontId label_font = widgets::font_for(gui::Family::Semibold, 13);
    const std::string_view label = tr("Back to the call");
    const ImVec2 size = widgets::text_size(label_font, label);
    // A label that fits with 8 to spare at each side is centred. A longer one starts at the left
    // margin and is elided, as centring by its full width would push it out of the button.
    const float x = size.x <= b1.x - b0.x - 16 ? (b0.x + b1.x - size.x) / 2 : b0.x + 8;
    widgets::draw_text(draw, label_font, ImVec2(x, (b0.y + b1.y - size.y) / 2), theme_color(slot::OnAccent),
                       widgets::elide_to_width(label_font, label, b1.x - b0.x - 16));
    widgets::pointing_hand(button);
    mark("volver-a-la-llamada", "", b0, b1);
    if (button.clicked) action.write(action::CLOSE);
}

// Draws the list column before the content pane, and that order matters: the search and the row
// clicks can change state.current, and the pane then shows the new section in the same frame.
void wide_layout(SettingsScreenInputs& inputs, ImVec2 min, ImVec2 max, const BarShown& bar) {
    SettingsScreenState& state = inputs.state;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 column_max(min.x + WIDE_COLUMN, max.y);
    const ImVec2 pane_min(column_max.x + 10, min.y);
    for (auto [a, b] : {std::pair{min, column_max}, std::pair{pane_min, max}}) {
        draw->AddRectFilled(a, b, widgets::draw_color(theme::Surface), 18);
        draw->AddRect(a, b, widgets::draw_color(theme::Line), 18, 0, 1);
    }

    // The section list, with the call card's strip kept at the bottom.
    const float card_strip = state.call_card ? 132 : 0;
    ImGui::SetCursorScreenPos(ImVec2(min.x + 14, min.y + 14));
    ImGui::BeginChild("##lista-ajustes", ImVec2(WIDE_COLUMN - 28, max.y - min.y - 28 - card_strip), false);
    ImGui::Dummy(ImVec2(0, 4));
    widgets::draw_text(ImGui::GetWindowDrawList(), widgets::font_for(gui::Family::Heading, 20),
                       ImGui::GetCursorScreenPos(), theme_color(slot::Text), tr("Settings"));
    // The heading is painted straight to the draw list and takes no layout space, so 26 for it and
    // 12 of gap are reserved here.
    ImGui::Dummy(ImVec2(0, 26 + 12));
    {
        // The field's box and magnifier are painted by hand. The text input sits inside them,
        // starting 30 in and 40 narrower than the box, which leaves 10 at the right.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        ImDrawList* list_draw = ImGui::GetWindowDrawList();
        list_draw->AddRectFilled(at, ImVec2(at.x + width, at.y + 36), widgets::draw_color(theme::Field), 10);
        list_draw->AddRect(at, ImVec2(at.x + width, at.y + 36), widgets::draw_color(theme::Line), 10, 0, 1);
        widgets::draw_text(list_draw, widgets::font_for(gui::Family::Icons, 15), ImVec2(at.x + 10, at.y + 10),
                           theme_color(slot::Text3), GLYPH_SEARCH);
        ImGui::SetCursorScreenPos(ImVec2(at.x + 30, at.y));
        widgets::line_edit("##buscar-ajustes", state.search_text, tr("Search settings"), width - 40, 36,
                           widgets::font_for(gui::Family::Proportional, 14), 200);
        mark_last_item("buscar-ajustes", state.search_text);
        ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 36));
        ImGui::Dummy(ImVec2(width, 0));
    }
    // Runs after the input so it sees this frame's text. The search may pick another current
    // section, and storing it before the rows are drawn keeps the highlight and the open page in
    // step.
    const SearchResult result = search_sections(state.search_text, inputs.sections, state.current);
    state.current = result.current;
    if (result.matches.empty()) {
        ImGui::Dummy(ImVec2(0, 8));
        note_line(tr("Nothing matches that."));
        mark_last_item("sin-resultados", "si");
    }
    // A click changes state.current in the middle of the loop. Rows already drawn keep their old
    // look until the next frame, while later rows compare with the new section.
    for (SettingsSection section : result.matches)
        if (section_row(section, section == state.current, 18, "seccion-")) {
            state.current = section;
            state.delete_confirmation_open = false;
        }
    if (state.update_row) {
        ImGui::Dummy(ImVec2(0, 12));
        update_row(*state.update_row, inputs.action);
    }
    ImGui::EndChild();
    // Drawn after EndChild, so the card belongs to the surrounding window and stays put when the
    // list scrolls.
    if (state.call_card)
        call_card(*state.call_card, ImVec2(min.x + 12, max.y - card_strip + 12 - 12), ImVec2(column_max.x - 12, max.y - 12),
                  inputs.action);

    // The open section, centred at most 832 wide.
    const float pane_width = max.x - pane_min.x;
    const float content_width = std::min(pane_width - 72, WIDE_CONTENT_MAX);
    const float x0 = pane_min.x + (pane_width - content_width) / 2;
    const ImVec2 content_min(x0, min.y + 28), content_max(x0 + content_width, max.y - 28);
    // The bar takes the bottom 52 and the page ends 64 above the bottom, which leaves 12 between
    // them. Without a bar the page gets the whole height.
    if (bar.shown) {
        section_view(inputs, content_min, ImVec2(content_max.x, content_max.y - 64));
        unsaved_changes_bar(state, ImVec2(content_min.x, content_max.y - 52), content_max, inputs.action);
    } else {
        section_view(inputs, content_min, content_max);
    }
}

// One row of a home group.
struct NavItem {
    std::string label;
    // When set, the row has two lines, with a larger label above and this below.
    std::optional<std::string> subtitle;
    const char* glyph = nullptr;  // none: the own avatar
    // Colours the glyph, its tile at 0.18 strength, and the value text.
    theme::Rgba colour;
    std::optional<std::string> value;
    // Draws the label in the danger colour and leaves out the caret. It does not change what a
    // click does.
    bool danger = false;
    // Serves both as the row's test mark and as its ImGui ID.
    std::string mark;
};

// A card of rows; the index of the row clicked in this frame.
std::optional<std::size_t> nav_group(const std::vector<NavItem>& items, const gui::Texture* avatar) {
    // Rows are placed by coordinates from top to bottom while y adds up their heights. An empty
    // list returns none and still draws a card 8 high.
    std::optional<std::size_t> clicked;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The card's height is known only after its last row, yet its background must lie beneath
    // them. So the rows go to channel 1 and the background to channel 0 afterwards.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    float y = at.y + 4;
    const float left = at.x + 4, right = at.x + width - 4;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const NavItem& item = items[i];
        // The avatar row is taller, to hold a picture of 42 by 42.
        const float height = item.glyph ? 50 : 64;
        const ImVec2 a(left, y), b(right, y + height);
        ImGui::PushID(static_cast<int>(i));
        const widgets::Response row = widgets::interact(ImGui::GetID(item.mark.c_str()), a, b, widgets::Sense::Click);
        ImGui::PopID();
        if (row.hovered || row.held) draw->AddRectFilled(a, b, widgets::draw_color(theme::Surface2), 10);
        // The divider starts at the text column, not under the glyph, and the first row has none
        // above it.
        if (i > 0) draw->AddLine(ImVec2(a.x + 52, a.y), ImVec2(b.x - 8, a.y), widgets::draw_color(theme::Line), 1);
        const float middle = y + height / 2;
        float text_x = a.x + 52;
        if (!item.glyph) {
            widgets::paint_avatar(draw, ImVec2(a.x + 7, middle - 21), ImVec2(a.x + 49, middle + 21), avatar, item.label);
            text_x = a.x + 60;
        } else {
            draw->AddRectFilled(ImVec2(a.x + 11, middle - 15), ImVec2(a.x + 41, middle + 15),
                                widgets::draw_color(theme::scaled(item.colour, 0.18f)), 9);
            widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 16), ImVec2(a.x + 26, middle),
                                       item.colour, item.glyph);
        }
        // Keeps 120 at the right for the value and the caret, but at least 20 for the text. In a
        // glyph row 300 wide the budget is 300 - 52 - 120 = 128; a lone label may then use 188 and
        // a subtitle 208.
        const float budget = std::max(b.x - text_x - 120, 20.f);
        const theme::Rgba label_colour = theme_color(item.danger ? slot::DangerText : slot::Text);
        if (item.subtitle) {
            const gui::FontId font = widgets::font_for(gui::Family::Semibold, 15);
            widgets::draw_text(draw, font, ImVec2(text_x, middle - 18), label_colour,
                               widgets::elide_to_width(font, item.label, budget));
            const gui::FontId small = widgets::font_for(gui::Family::Proportional, 12);
            widgets::draw_text(draw, small, ImVec2(text_x, middle + 2), theme_color(slot::Text3),
                               widgets::elide_to_width(small, *item.subtitle, budget + 80));
        } else {
            const gui::FontId font = widgets::font_for(gui::Family::Medium, 14);
            widgets::draw_text(draw, font, ImVec2(text_x, middle - 9), label_colour,
                               widgets::elide_to_width(font, item.label, budget + 60));
        }
        if (!item.danger)
            widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 14), ImVec2(b.x - 16, middle),
                                       theme_color(slot::Text3), icons::CARET_RIGHT);
        // Right-aligned to end 32 before the row's edge, clear of the caret centred at 16.
        if (item.value) {
            const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
            const ImVec2 size = widgets::text_size(font, *item.value);
            widgets::draw_text(draw, font, ImVec2(b.x - 32 - size.x, middle - size.y / 2), item.colour, *item.value);
        }
        widgets::pointing_hand(row);
        // The mark reports the subtitle if there is one, then the value, then the label.
        mark(item.mark, item.subtitle ? *item.subtitle : item.value.value_or(item.label), a, b);
        if (row.clicked) clicked = i;
        y += height;
    }
    const ImVec2 card_max(at.x + width, y + 4);
    // Painted last but shown beneath the rows, because merging puts channel 0 first.
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(at, card_max, widgets::draw_color(theme::Card), 14);
    draw->AddRect(at, card_max, widgets::draw_color(theme::Line), 14, 0, 1);
    draw->ChannelsMerge();
    // One item stands for the whole card in the layout, so what follows starts below it.
    ImGui::Dummy(ImVec2(width, card_max.y - at.y));
    return clicked;
}

// The narrow home list's way back to a running call: a tinted card with
// the room's name and a Back button.
void call_banner(const std::string& room_name, SettingsAction& action) {
    // The card is as high as the taller of the two text lines and the button, plus both margins.
    // With fonts at the sizes asked for, the lines take 11.5 + 1 + 14 = 26.5, so the button's 34
    // decides and the card is 58 high.
    constexpr float MARGIN = 12, BUTTON = 34;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const gui::FontId caption = widgets::font_for(gui::Family::Semibold, 11.5f);
    const gui::FontId name = widgets::font_for(gui::Family::Medium, 14);
    const float lines = caption.size + 1 + name.size;
    const float inner = std::max(lines, BUTTON);
    const ImVec2 end(at.x + width, at.y + inner + 2 * MARGIN);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, end, widgets::draw_color(theme_color(slot::AccentSoft)), 18);
    draw->AddRect(at, end, widgets::draw_color(theme_color(slot::AccentLine)), 18, 0, 1);

    widgets::TextButton back;
    back.text = std::string(tr("Back"));
    back.height = BUTTON;
    back.font_size = 14;
    back.kind = 0;
    const float button_width = widgets::text_button_width(back);
    const float text_top = at.y + MARGIN + (inner - lines) / 2;
    // The text may run up to 8 before the button. The floor of 1 keeps the width positive on a
    // very narrow card.
    const float text_width = std::max(width - 2 * MARGIN - button_width - 8, 1.f);
    const std::string title(tr("Call in progress"));
    widgets::draw_text(draw, caption, ImVec2(at.x + MARGIN, text_top), theme_color(slot::Accent),
                       widgets::elide_to_width(caption, title, text_width));
    widgets::draw_text(draw, name, ImVec2(at.x + MARGIN, text_top + caption.size + 1), theme_color(slot::Text),
                       widgets::elide_to_width(name, room_name, text_width));
    ImGui::SetCursorScreenPos(ImVec2(end.x - MARGIN - button_width, at.y + MARGIN + (inner - BUTTON) / 2));
    const widgets::Response pressed = widgets::text_button(back);
    mark("volver-a-la-llamada", "", pressed.min, pressed.max);
    if (pressed.clicked) action.write(action::CLOSE);
    // The button moved the cursor, so the card's space is reserved from its start.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, end.y - at.y));
}

theme::Rgba rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return theme::Rgba{r, g, b, 255}; }

void home_page(SettingsScreenInputs& inputs) {
    SettingsScreenState& state = inputs.state;
    const settings_store::Stored& s = inputs.settings;
    // Clicks are only noted here while the groups are drawn and are applied at the end, so the
    // state stays the same for the whole page.
    std::optional<SettingsSection> open;
    if (state.call_card) {
        call_banner(*state.call_card, inputs.action);
        space(12);
    }
    // The own card.
    const std::string edit(tr("Edit profile"));
    // The null glyph makes this the avatar row. With the handle "ana" the subtitle reads "@ana ·
    // Edit profile"; with no handle it is just "Edit profile".
    if (nav_group({NavItem{s.name, s.handle.empty() ? edit : "@" + s.handle + " · " + edit, nullptr,
                           theme_color(slot::Text), std::nullopt, false, "inicio-propia"}},
                  inputs.own_avatar))
        open = SettingsSection::Profile;
    space(12);

    struct Candidate {
        SettingsSection section;
        theme::Rgba colour;
    };
    // The order here is the order on screen, whatever the order of inputs.sections.
    const std::vector<Candidate> candidates{
        {SettingsSection::Appearance, rgb(0xFF, 0x8F, 0xC8)},   {SettingsSection::VoiceAndAudio, theme_color(slot::Accent)},
        {SettingsSection::Notifications, theme_color(slot::Warning)},
        {SettingsSection::FriendsAndPrivacy, rgb(0x78, 0xA0, 0xFF)},
        {SettingsSection::Phone, rgb(0xC8, 0x96, 0xFF)},        {SettingsSection::Connection, rgb(0x5A, 0xC8, 0xBE)},
    };
    std::vector<NavItem> rows;
    std::vector<SettingsSection> row_sections;
    for (const Candidate& c : candidates) {
        // Sections the caller does not offer are skipped. rows and row_sections must grow
        // together, because the clicked row's index is used to look up its section below.
        if (std::ranges::find(inputs.sections, c.section) == inputs.sections.end()) continue;
        rows.push_back(NavItem{std::string(section_title(c.section)), std::nullopt, section_glyph(c.section), c.colour,
                               std::nullopt, false, "inicio-" + std::string(section_mark(c.section))});
        row_sections.push_back(c.section);
    }
    if (auto chosen = nav_group(rows, nullptr)) open = row_sections[*chosen];
    space(12);

    using settings_store::Availability;
    // Any availability other than Away or DoNotDisturb shows as Online.
    const auto [status, status_colour] =
        s.availability == Availability::Away           ? std::pair{tr("Away"), theme_color(slot::Warning)}
        : s.availability == Availability::DoNotDisturb ? std::pair{tr("Do not disturb"), theme_color(slot::Danger)}
                                                       : std::pair{tr("Online"), theme_color(slot::Online)};
    // Language and Status have no page of their own: a click on either opens the profile, so the
    // row index is not needed.
    if (nav_group({NavItem{std::string(tr("Language")), std::nullopt, icons::TRANSLATE, rgb(0xC8, 0x96, 0xFF),
                           std::nullopt, false, "inicio-idioma"},
                   NavItem{std::string(tr("Status")), std::nullopt, icons::CIRCLE, status_colour, std::string(status),
                           false, "inicio-estado"}},
                  nullptr))
        open = SettingsSection::Profile;
    space(12);
    // Both rows open the same page. The delete row deletes nothing itself, and the delete
    // confirmation is left closed on arrival.
    if (nav_group({NavItem{std::string(tr("Terms and privacy")), std::nullopt, icons::FILE_TEXT,
                           theme_color(slot::Text2), std::nullopt, false, "inicio-terminos"},
                   NavItem{std::string(tr("Delete my data")), std::nullopt, icons::TRASH, theme_color(slot::DangerText),
                           std::nullopt, true, "inicio-borrar"}},
                  nullptr))
        open = SettingsSection::FriendsAndPrivacy;
    space(12);
    if (state.update_row) {
        update_row(*state.update_row, inputs.action);
        space(8);
    }
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 11.5f);
    const std::string_view closing = tr("No accounts. Nothing you say is stored.");
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = widgets::text_size(font, closing);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(at.x + (width - size.x) / 2, at.y),
                       theme_color(slot::Text3), closing);
    ImGui::Dummy(ImVec2(width, size.y));

    // The section opens in the next frame, since narrow_layout_ui has already chosen the home list
    // for this one.
    if (open) {
        state.current = *open;
        state.section_open = true;
        state.delete_confirmation_open = false;
    }
}

// Chooses between the home list and the open section by section_open alone; state.current is kept
// while the home list shows.
void narrow_layout_ui(SettingsScreenInputs& inputs, ImVec2 min, ImVec2 max, const BarShown& bar) {
    SettingsScreenState& state = inputs.state;
    const bool embedded = state.embedded;
    const float side = embedded ? 12 : 16, vertical = embedded ? 8 : 16;
    ImVec2 content_min(min.x + side, min.y + vertical), content_max(max.x - side, max.y - vertical);
    // The bar is placed from the full content height first, and only then is the bottom raised by
    // 60, so the child below does not reach under the bar.
    if (bar.shown) {
        unsaved_changes_bar(state, ImVec2(content_min.x, content_max.y - BAR_HEIGHT), content_max, inputs.action);
        content_max.y -= 60;
    }
    ImGui::SetCursorScreenPos(content_min);
    ImGui::BeginChild("##ajustes-estrecho", ImVec2(content_max.x - content_min.x, content_max.y - content_min.y),
                      false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (state.section_open) {
        back_row(state);
        ImGui::Dummy(ImVec2(0, 12 - ImGui::GetStyle().ItemSpacing.y));
        page_scroll(inputs, ImGui::GetContentRegionAvail());
    } else {
        settings_header_row(tr("Settings"), inputs.action);
        ImGui::Dummy(ImVec2(0, 12 - ImGui::GetStyle().ItemSpacing.y));
        // The home list scrolls in a child of its own, so the header above it stays fixed.
        ImGui::BeginChild("##inicio-ajustes", ImGui::GetContentRegionAvail(), false);
        home_page(inputs);
        ImGui::EndChild();
    }
    ImGui::EndChild();
}

}  // namespace

void settings_screen(SettingsScreenInputs& inputs) {
    SettingsScreenState& state = inputs.state;
    // Has to come before any drawing, because the controls are registered again as they are drawn,
    // for instance by keep_control in update_row.
    forget_drawn_controls();
    // The keyboard's back key leaves the open section.
    if (state.section_open && inputs.narrow && inputs.back_pressed) {
        state.section_open = false;
        state.delete_confirmation_open = false;
    }
    const Area area = screen_area(inputs.min, inputs.max, inputs.narrow, state.embedded);
    const ImVec2 min = area.min, max = area.max;
    const BarShown bar = bar_shown(state, inputs.now);
    // The saved notice must vanish even if no input arrives, so a repaint is asked for at the
    // moment its time runs out. With unsaved changes the bar stays up anyway and needs no timer.
    if (bar.saved_left && !state.unsaved) gui::request_repaint_after(*bar.saved_left);
    if (inputs.narrow) narrow_layout_ui(inputs, min, max, bar);
    else wide_layout(inputs, min, max, bar);
}

}  // namespace tolvenar::settings_screen
