/*
 * Draws the invite dialog's two rows straight into the window's draw list and reserves their space
 * by hand. room_code_status reads the publication state from the hosted room, and the caller
 * passes that status to both rows: it selects what the code row shows and how prominent the link's
 * button is. Each call draws one frame and keeps no state of its own.
 */
#include "room_screen/invite_rows.h"

#include "i18n/i18n.h"
#include "util/formats.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"

#include <imgui.h>

#include <algorithm>

namespace tolvenar::room_screen {

namespace {

using theme::theme_color;

// An icon and a wrapped line beside it.
void note_row(const char* glyph, std::string_view text, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const gui::FontId icon = widgets::font_for(gui::Family::Icons, 16);
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
    // The text starts 28 to the right of the icon, so a width of 300 wraps at 272. The floor of 40
    // keeps the wrap width positive in a very narrow dialog.
    const float wrap = std::max(width - 28, 40.f);
    const ImVec2 size = widgets::text_size(font, text, wrap);
    widgets::draw_text(draw, icon, ImVec2(at.x, at.y + 1), theme_color(theme::Text2), glyph);
    widgets::draw_text(draw, font, ImVec2(at.x + 28, at.y), theme_color(theme::Text2), text, wrap);
    // Drawing into the draw list does not move the layout cursor, so this claims the space.
    // Wrapped text makes the row taller than the icon's 20.
    ImGui::Dummy(ImVec2(width, std::max(size.y, 20.f)));
}

}  // namespace

CodeStatus room_code_status(const RoomScreenState& state) {
    if (!state.call || !state.call->session) return CodeStatus::none();
    const auto hosted = state.call->session->hosted_room();
    if (!hosted || !hosted->code_state) return CodeStatus::none();
    return records::code_publication_state(hosted->code_state->state());
}

// fmt_short_code does the splitting and writes into the string passed to it.
std::string code_in_halves(std::string_view code) {
    std::string text;
    util::fmt_short_code(code, text);
    return text;
}

bool room_code_row_ui(const CodeStatus& status, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    switch (status.kind) {
    case CodeStatus::Kind::Preparing: {
        const gui::FontId font = widgets::font_for(gui::Family::Proportional, 14);
        // The spinner and the text are both centred on 22, half of the row's 44. That is also the
        // least height of the ready row.
        widgets::paint_spinner(draw, ImVec2(at.x + 9, at.y + 22), theme_color(theme::Text2), 9);
        const std::string_view text = tr("Preparing the code…");
        const ImVec2 size = widgets::text_size(font, text);
        widgets::draw_text(draw, font, ImVec2(at.x + 30, at.y + 22 - size.y / 2), theme_color(theme::Text2), text);
        ImGui::Dummy(ImVec2(width, 44));
        return false;
    }
    case CodeStatus::Kind::Ready: {
        const gui::FontId caption = widgets::font_for(gui::Family::Semibold, 12);
        const gui::FontId mono = widgets::font_for(gui::Family::Monospace, 28);
        widgets::draw_text(draw, caption, at, theme_color(theme::Text3), tr("Room code"));
        const float caption_height = widgets::text_size(caption, "Ag").y;
        widgets::draw_text(draw, mono, ImVec2(at.x, at.y + caption_height + 2), theme_color(theme::Text),
                           code_in_halves(status.code));
        const float block = caption_height + 2 + widgets::text_size(mono, "0").y;
        // A caption 16 high and digits 34 high give a block of 52, which becomes the row height
        // and puts the button 6 down. A block of 40 is raised to 44, with the button 2 down.
        const float row = std::max(block, 44.f);
        ImGui::SetCursorScreenPos(ImVec2(at.x + width - 96, at.y + (row - 40) / 2));
        widgets::TextButton copy;
        copy.text = std::string(tr("Copy"));
        copy.icon = widgets::ICON_COPY;
        copy.min_width = 96;
        copy.height = 40;
        copy.kind = 0;
        // The link row has a button with the same "Copy" label; separate ids keep ImGui from
        // mixing the two up.
        ImGui::PushID("copiar-codigo");
        const widgets::Response response = widgets::text_button(copy);
        widgets::mark_button("copiar-codigo", copy, response);
        const bool clicked = response.clicked;
        ImGui::PopID();
        // The button left the cursor at the right edge. This puts it back below the row, and the
        // empty item after it makes the window count the full width and height.
        ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + row));
        ImGui::Dummy(ImVec2(width, 0));
        return clicked;
    }
    case CodeStatus::Kind::Failed:
        note_row(widgets::ICON_WARNING, tr("The code could not be published. Are you online? Meanwhile, use the link."),
                 width);
        return false;
    case CodeStatus::Kind::None:
        note_row(widgets::ICON_INFO_CIRCLE, tr("Short codes only work with the public relays. Share the link."), width);
        return false;
    }
    return false;
}

// Draws a box 60 high with the link cut to fit and the button at its right. An empty link means
// that it is not known yet: a waiting text takes its place and the button is disabled.
bool invite_link_row_ui(float width, std::string_view link, const CodeStatus& status) {
    const bool known = !link.empty();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float height = 10 + 40 + 10;
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height), widgets::draw_color(theme_color(theme::Surface2)), 10);
    draw->AddRect(at, ImVec2(at.x + width, at.y + height), widgets::draw_color(theme_color(theme::Line)), 10, 0, 1);
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
    // Leaves room for the margins, the button and a gap: a width of 400 gives the text 248, while
    // 150 would give -2 and is held at 0.
    const float text_width = std::max(width - 24 - (96 + 8 + 24), 0.f);
    const std::string shown = known ? widgets::elide_to_width(font, link, text_width)
                                    : widgets::elide_to_width(font, tr("Preparing the link…"), text_width);
    const ImVec2 size = widgets::text_size(font, shown);
    widgets::draw_text(draw, font, ImVec2(at.x + 12, at.y + height / 2 - size.y / 2),
                       theme_color(known ? theme::Text2 : theme::Text3), shown);
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - 12 - 96, at.y + 10));
    widgets::TextButton copy;
    copy.text = std::string(tr("Copy"));
    copy.icon = widgets::ICON_COPY;
    copy.min_width = 96;
    copy.height = 40;
    copy.enabled = known;
    // The code's button is the primary one while there is a code.
    copy.kind = status.kind == CodeStatus::Kind::Ready ? 1 : 0;
    ImGui::PushID("copiar-enlace");
    const widgets::Response response = widgets::text_button(copy);
    widgets::mark_button("copiar-enlace", copy, response);
    // Checks for the link once more, so no click is reported without one, whatever the button
    // answers.
    const bool clicked = response.clicked && known;
    ImGui::PopID();
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + height));
    ImGui::Dummy(ImVec2(width, 0));
    return clicked;
}

}  // namespace tolvenar::room_screen
