/*
 * Draws the parts of the community editor that change a CommunityDraft in place, and the retention
 * texts and picker that the channel rows use. The functions paint from the draft and write a press
 * straight back into it; saving happens elsewhere. A picture passes through several frames:
 * picture_buttons opens a file picker and polls it, the chosen file is prepared and stored in the
 * draft, and name_row has its texture made when it next paints. The stored picture and its preview
 * texture must therefore change together.
 */
#include "community_editor/editor_sections.h"

#include "communities/editor/community_editing.h"
#include "communities/editor/community_picture.h"
#include "communities/picture_store.h"
#include "community_editor/editor_parts.h"
#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/side_panel.h"
#include "text/text_rules.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/test_marks.h"
#include "widgets/text_field.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

namespace tolvenar::community_editor {

namespace {

using communities::CommunityDraft;
using theme::theme_color;

constexpr const char* GLYPH_UNDO = icons::X;                         // x: back to the default look
constexpr const char* GLYPH_CLOCK = icons::CLOCK_COUNTER_CLOCKWISE;  // clock-counter-clockwise: messages kept a while

// A role's glyph by its icon index.
constexpr std::array<const char*, 16> ROLE_GLYPHS = {
    icons::SHIELD_STAR, icons::SHIELD_CHECK,    icons::STAR,        icons::SPARKLE,
    icons::WRENCH,      icons::HAMMER,          icons::MEGAPHONE,   icons::HEART,
    icons::MUSIC_NOTES, icons::GAME_CONTROLLER, icons::PAINT_BRUSH, icons::CODE,
    icons::BOOK_OPEN,   icons::FIRE,            icons::LIGHTNING,   icons::DIAMOND,
};

// The picture's preview, made once per picture.
const gui::Texture* preview(CommunityDraft& draft) {
    // Decodes only when there is a picture and no texture yet, so code that replaces the picture
    // must also reset the texture or the old preview stays. If decoding fails the result is null
    // and name_row paints the glyph instead. The pointer refers into the draft and lasts until the
    // texture is reset.
    if (draft.picture && !draft.preview_texture) {
        if (auto decoded = communities::decode_community_picture(*draft.picture))
            draft.preview_texture = gui::Texture::named("comunidad-borrador", *decoded);
    }
    return draft.preview_texture ? &*draft.preview_texture : nullptr;
}

widgets::TextButton section_button(std::string_view text, std::uint8_t kind, float height, const char* icon) {
    widgets::TextButton button;
    button.text = std::string(text);
    button.kind = kind;
    button.height = height;
    button.font_size = 14;
    // Without an icon the button keeps its default value for the field.
    if (icon) button.icon = icon;
    return button;
}

bool marked_button(std::string_view mark, const widgets::TextButton& button) {
    return room_screen::dialogs::dialog_button(mark, button);
}

// ImGui calls this for two events on the board's text: when the buffer has to change size, and
// after each edit, to cut the text to the permitted number of characters.
int limit_board(ImGuiInputTextCallbackData* data) {
    auto* text = static_cast<std::string*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        // Resizing can move the string's storage, so ImGui must be given the new address before it
        // goes on writing.
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        const std::string_view typed(data->Buf, static_cast<std::size_t>(data->BufTextLen));
        if (text::count_chars(typed) > community::BOARD_CHARS) {
            // The limit counts characters while DeleteChars takes bytes, so the kept prefix is
            // measured in bytes. With a limit of 3, "añob" is 4 characters in 5 bytes: 4 bytes are
            // kept and 1 is deleted from offset 4.
            const std::size_t keep = text::cut_chars(typed, community::BOARD_CHARS).size();
            data->DeleteChars(static_cast<int>(keep), data->BufTextLen - static_cast<int>(keep));
        }
    }
    return 0;
}

}  // namespace

// Names a retention given in hours. 0 stands for no storage and the largest 32-bit value for no
// end; a number outside the list, such as 48, still gets a label, "A while".
std::string retention_label(std::uint32_t hours) {
    switch (hours) {
    case 0: return std::string(tr("Live only"));
    case 1: return std::string(tr("1 hour"));
    case 24: return std::string(tr("1 day"));
    case 168: return std::string(tr("1 week"));
    case 720: return std::string(tr("1 month"));
    case 0xFFFF'FFFF: return std::string(tr("Always"));
    default: return std::string(tr("A while"));
    }
}

// The two special values come first because they have no duration to put in the sentence. The
// others reuse the label in lower case: 24 reads "for 1 day" and 48 "for a while".
std::string retention_note(std::uint32_t hours) {
    if (hours == 0)
        return std::string(
            tr("Live: messages are not stored anywhere. You only see them while you're in the community."));
    if (hours == 0xFFFF'FFFF)
        return std::string(tr("Messages are kept on the members' PCs, encrypted, until someone deletes them."));
    return tr_format("Messages are kept on the members' PCs, encrypted, for {time}, and then they are deleted.",
                     {{"time", i18n::lower_case(retention_label(hours))}});
}

// An index past the table falls back to the first glyph, so a role with icon 16 shows the same one
// as icon 0.
const char* role_icon_glyph(std::uint8_t index) { return ROLE_GLYPHS[index < ROLE_GLYPHS.size() ? index : 0]; }
theme::Rgba community_colour(std::uint8_t index) { return room_screen::community_color(index); }
const char* community_icon_glyph(std::uint8_t index) { return room_screen::community_glyph(index); }

void section_caption(std::string_view text) {
    room_screen::dialogs::wrapped_text(text, gui::Family::Medium, 13, theme_color(theme::Text2));
}

void section_note(std::string_view text) {
    room_screen::dialogs::wrapped_text(text, gui::Family::Proportional, 12, theme_color(theme::Text3));
}

// The "##" keeps the label off the screen while still giving the combo its own ID. `shown` is
// taken before the list opens, so in the frame of a pick both the box and the test mark still
// carry the old choice.
void retention_picker(std::string_view id, std::uint32_t& hours) {
    const std::string combo = "##" + std::string(id);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    const std::string shown = retention_label(hours);
    if (ImGui::BeginCombo(combo.c_str(), shown.c_str())) {
        // Over the dialog, which comes to the front every frame.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        for (const std::uint32_t choice : RETENTION_CHOICES) {
            const std::string label = retention_label(choice);
            // When the current value is not one of the choices no entry is highlighted, and it
            // stays as it is until one is picked.
            if (ImGui::Selectable(label.c_str(), choice == hours)) hours = choice;
        }
        ImGui::EndCombo();
    }
    widgets::mark_item(id, shown);
}

void moderator_note() {
    const theme::Rgba accent = theme_color(theme::Accent);
    // The frame is painted when `box` goes out of scope, after the text has settled its height.
    FramedBox box(with_alpha(accent, 0.09f), with_alpha(accent, 0.22f), 14, ImVec2(14, 10));
    room_screen::dialogs::wrapped_text(tr("You're a moderator: what you change counts right away for everyone, signed with "
                                 "your identity in the community."),
                              gui::Family::Proportional, 13, theme_color(theme::Text));
}

// Shows the community's icon beside its name field. The picture is used when preview() can give
// one; otherwise the chosen glyph in the chosen colour takes its place.
void name_row(CommunityDraft& draft) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 end(at.x + 56, at.y + 56);
    const theme::Rgba colour = community_colour(draft.colour);
    if (const gui::Texture* picture = preview(draft))
        widgets::paint_community_icon(ImGui::GetWindowDrawList(), at, end, widgets::CommunityPicture{picture, colour},
                                      false, false);
    else
        widgets::paint_community_icon(ImGui::GetWindowDrawList(), at, end,
                                      widgets::CommunityGlyph{community_icon_glyph(draft.icon), colour}, false, false);
    // The icon was painted directly, so this reserves its 56 by 56 square and lets SameLine place
    // the name to its right.
    ImGui::Dummy(ImVec2(56, 56));
    ImGui::SameLine(0, 8);
    ImGui::BeginGroup();
    section_caption(tr("Name"));
    gap(2);
    widgets::text_field("nombre-comunidad", draft.name, tr("For example, Friday games"), community::NAME_CHARS);
    widgets::mark_item("nombre-comunidad", draft.name);
    ImGui::EndGroup();
}

// Prepares the file before touching the draft, so a file that cannot be used leaves the earlier
// picture in place and only sets the error text.
void apply_picture_file(CommunityDraft& draft, const std::filesystem::path& path) {
    auto prepared = communities::prepare_community_picture(path);
    if (!prepared) {
        // The old picture stays.
        draft.error = i18n::capitalize_first(prepared.error());
        return;
    }
    draft.picture = prepared.release_value();
    // Dropping the texture makes preview() decode the new picture the next time it is asked.
    draft.preview_texture.reset();
    draft.error.reset();
}

// Polls the open file dialog once per call. No answer yet leaves the picker in place for the next
// frame; an answer without a path closes it and changes nothing; a path goes on to
// apply_picture_file.
void take_chosen_picture(CommunityDraft& draft) {
    if (!draft.picker) return;
    auto answer = draft.picker->take();
    if (!answer) return;
    draft.picker.reset();
    if (*answer) apply_picture_file(draft, **answer);
}

// Takes a finished choice first, so the button texts and the note below already match the new
// picture in this frame.
void picture_buttons(CommunityDraft& draft) {
    take_chosen_picture(draft);
    // Only the horizontal spacing changes, to set the two buttons 8 apart.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
    const bool has = draft.picture.has_value();
    const widgets::TextButton choose =
        section_button(has ? tr("Change picture") : tr("Choose a picture"), 1, 34, widgets::ICON_PICTURE);
    // One file dialog at a time: the open one stays.
    if (marked_button("elegir-imagen", choose) && !draft.picker)
        draft.picker = std::make_shared<platform::ImagePicker>(std::string(tr("Choose the community's picture")),
                                                               std::string(tr("Images")));
    if (has) {
        ImGui::SameLine();
        if (marked_button("imagen-por-defecto", section_button(tr("Use the default one"), 2, 34, GLYPH_UNDO))) {
            // Both have to go: preview() returns a texture that is still there even when the draft
            // has no picture.
            draft.picture.reset();
            draft.preview_texture.reset();
        }
    }
    ImGui::PopStyleVar();
    gap(2);
    section_note(has ? tr("The color is used for the details. Without a picture, the icon and color below are shown.")
                     : tr("Without a picture, the icon and color below are shown."));
}

// Wraps cells of 36 with gaps of 6, counting the used width in `x`. In a width of 300 seven cells
// take 288 and an eighth would need 330, so the 16 icons fall into rows of 7, 7 and 2.
void icon_picker(CommunityDraft& draft) {
    const float width = ImGui::GetContentRegionAvail().x;
    const float left = ImGui::GetCursorPosX();
    float x = 0;
    for (std::uint8_t i = 0; i < 16; ++i) {
        if (i > 0) {
            if (x + 6 + 36 <= width) ImGui::SameLine(0, 6);
            else x = 0, ImGui::SetCursorPosX(left);
        }
        const std::string id = "icono-" + std::to_string(i);
        if (widgets::styled_button(id, community_icon_glyph(i), "", i == draft.icon ? 4 : 0, 36).clicked)
            draft.icon = i;
        x += (x > 0 ? 6 : 0) + 36;
    }
}

// The draft stores the colour's index, not the colour; community_colour() turns it into one
// whenever something is painted.
void colour_picker(CommunityDraft& draft) {
    for (std::uint8_t i = 0; i < 8; ++i) {
        if (i > 0) ImGui::SameLine(0, 8);
        if (colour_swatch("color-" + std::to_string(i), community_colour(i), 30, 13, i == draft.colour, 15, 2))
            draft.colour = i;
    }
}

// Edits the board text directly in the draft's string. The input's own background is made
// transparent and its padding removed, because the FramedBox supplies both.
void board_box(CommunityDraft& draft) {
    FramedBox box(theme_color(theme::Field), theme_color(theme::Line), 10, ImVec2(12, 10));
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 14);
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushFont(font.font);
    // A string's storage holds its capacity plus the terminating null, which is the size ImGui may
    // write to. When the text needs more, limit_board enlarges the string.
    ImGui::InputTextMultiline("##tablon", draft.board.data(), draft.board.capacity() + 1,
                              ImVec2(width, font.size * 3 + 4),
                              ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit, limit_board,
                              &draft.board);
    // The hint is painted where the text would begin, which is the item's corner as the padding is
    // 0, and it goes away as soon as the field is active.
    if (draft.board.empty() && !ImGui::IsItemActive())
        widgets::draw_text(ImGui::GetWindowDrawList(), font, ImGui::GetItemRectMin(), theme_color(theme::Text3),
                           tr("Optional"));
    ImGui::PopFont();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    widgets::mark_item("tablon", draft.board);
}

// Puts the count of removed people on the left and a button on the right that switches forgive_all
// on and off. Only the flag changes here; the text says it takes effect on saving.
void removed_members_row(CommunityDraft& draft) {
    const widgets::TextButton button =
        section_button(draft.forgive_all ? tr("Undo") : tr("Forgive all"), 1, 30, nullptr);
    const float available = ImGui::GetContentRegionAvail().x;
    // From 520 upwards the right column is a fixed 128; below that it shrinks to the button. With
    // 400 available, a button of 90 and a spacing of 8 it takes 110 and leaves 290 for the text,
    // which gets at least 120 in any case.
    const float measured = std::min(128.f, widgets::text_button_width(button) + ImGui::GetStyle().ItemSpacing.x + 12);
    const float right = available < 520 ? measured : 128.f;
    const float left_width = std::max(120.f, available - right);
    const float start = ImGui::GetCursorPosX();
    const float top = ImGui::GetCursorPosY();
    ImGui::BeginGroup();
    {
        room_screen::chat::ScopedContentWidth column(left_width);
        room_screen::dialogs::wrapped_text(tr("Removed people"), gui::Family::Medium, 14, theme_color(theme::Text));
        const std::string line =
            draft.forgive_all ? std::string(tr("Everyone removed will be able to come back when you save"))
                              : tr_format("{count} people removed", {{"count", draft.removed_count}});
        room_screen::dialogs::wrapped_text(line, gui::Family::Proportional, 13, theme_color(theme::Text2));
    }
    ImGui::EndGroup();
    const float bottom = ImGui::GetCursorPosY();
    // Goes back to the top of the row and sets the button against the right edge of its column.
    // With 600 available and a button of 90 it starts at 472 + 38 = 510 and ends at 600.
    ImGui::SetCursorPos(ImVec2(start + left_width + std::max(0.f, right - widgets::text_button_width(button)), top));
    if (marked_button("perdonar-todos", button)) draft.forgive_all = !draft.forgive_all;
    // Continues below the taller of the two columns, since the button was placed from the top
    // again and may end above the text.
    ImGui::SetCursorPosY(std::max(bottom, ImGui::GetCursorPosY()));
}

}  // namespace tolvenar::community_editor
