// In a community's channel the room's "Invite" invites to the community:
// its invite text with "Copy", and friends to send it to one by one.
#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "widgets/dialog_frame.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/dialogs/invite_parts.h"
#include "room_screen/shared_operations.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"

#include <imgui.h>

namespace tolvenar::room_screen::dialogs {

namespace {

using theme::theme_color;

// The link icon, drawn on the "Copy" button.
constexpr const char* ICON_COPY_GLYPH = tolvenar::icons::LINK;

// The invite in its box, cut to one line, and "Copy"; true on "Copy".
bool invite_copy_row_ui(std::string_view text, float dialog_width) {
    // Every horizontal measure of the row comes from this width. At 420 the box takes 420 - 96 - 8
    // = 316 and the button starts at 324, which leaves a gap of 8 between them.
    const float width = std::min(ImGui::GetContentRegionAvail().x, dialog_width);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float box_width = width - 96 - 8;
    const float box_height = 10 + 18 + 10;
    draw->AddRectFilled(at, ImVec2(at.x + box_width, at.y + box_height),
                        widgets::draw_color(theme_color(theme::Surface2)), 10);
    draw->AddRect(at, ImVec2(at.x + box_width, at.y + box_height), widgets::draw_color(theme_color(theme::Line)), 10, 0,
                  1);
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
    // The text starts 12 inside the box and gets 12 less than the box on its right too: 96 + 8 +
    // 24 = 128. The floor of 0 keeps a very narrow window from asking for a negative width.
    const std::string shown = widgets::elide_to_width(font, text, std::max(width - 128, 0.f));
    widgets::draw_text(draw, font, ImVec2(at.x + 12, at.y + 10 + (18 - widgets::text_size(font, shown).y) / 2),
                       theme_color(theme::Text2), shown);
    widgets::TextButton copy;
    copy.text = std::string(tr("Copy"));
    copy.icon = ICON_COPY_GLYPH;
    copy.min_width = 96;
    copy.height = 40;
    copy.kind = 0;
    // The button is 40 high and the box 38, so it starts one pixel above the box to share its
    // middle line.
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - 96, at.y + (box_height - 40) / 2));
    const bool clicked = dialog_button("copiar-invitacion-comunidad", copy);
    // Shapes put on the draw list take no layout space, and the button left the cursor at the
    // right. The cursor therefore goes back to the left edge, under the taller of the two, and the
    // empty item claims the full width.
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + std::max(box_height, 40.f)));
    ImGui::Dummy(ImVec2(width, 0));
    return clicked;
}

}  // namespace

// The dialog dereferences both optionals without checking, so it may be drawn only while this
// holds.
bool community_invite_open(const RoomScreenState& state) {
    return state.invite_text.has_value() && state.community_channel.has_value();
}

void community_invite_dialog_ui(RoomScreenState& state, gui::GuiContext& context, bool topmost) {
    (void)context;
    // A copy, because the state is handed on as mutable to the friends list before the text is
    // read again for the clipboard.
    const std::string text = *state.invite_text;
    widgets::DialogLayer layer = widgets::begin_dialog("##invitar-a-la-comunidad", 460, topmost);
    bool close = widgets::dialog_title_bar_tight(
        tr_format("Invite to {name}", {{"name", state.community_channel->community_name}}));
    wrapped_text(tr("Whoever has this invite joins the community and can open any of its channels. Send it through "
                    "a channel you trust."),
                 gui::Family::Proportional, 14, theme_color(theme::Text2));
    space(12);
    const bool copy = invite_copy_row_ui(text, layer.width);
    // The community's invite always exists, so "Invite" is always live.
    invite_friends_ui(state, "invitar-a-comunidad", !text.empty(), gui::Family::Medium);
    if (widgets::end_dialog(layer)) close = true;

    // The click is acted on only after the layer has ended, so the closing frame is still drawn
    // whole.
    if (copy) {
        ImGui::SetClipboardText(text.c_str());
        push_room_toast(state, widgets::ToastKind::Short,
                        std::string(tr("Invite copied: whoever has it joins the community")));
        close = true;
    }
    if (close) {
        // Emptying the text is what closes the dialog, since community_invite_open then turns
        // false. The community channel is left as it was.
        state.invite_text.reset();
        state.composer_focus_request = true;
    }
}

}  // namespace tolvenar::room_screen::dialogs
