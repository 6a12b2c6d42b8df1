// The editor's two lists: the channels with their kinds and retention, and
// the roles with their look and permission chips. A row marked for
// deletion goes only after the whole list has drawn.
#include "community_editor/editor_sections.h"

#include "communities/editor/community_editing.h"
#include "community_editor/editor_parts.h"
#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "room_screen/chat/chat_layout.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "widgets/buttons.h"
#include "widgets/dialog_frame.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/popup_opener.h"
#include "widgets/test_marks.h"
#include "widgets/text_field.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>

namespace tolvenar::community_editor {

namespace {

using communities::CommunityDraft;
using theme::theme_color;

constexpr const char* GLYPH_QUIET = icons::MOON;                    // moon: a quiet channel
constexpr const char* GLYPH_DELETE = icons::TRASH;                  // trash: delete a row
constexpr const char* GLYPH_KEPT = icons::CLOCK_COUNTER_CLOCKWISE;  // clock-counter-clockwise: messages kept a while

// Puts a small add button against the right edge of the space left on the line. With 400 available
// and a button 120 wide it moves 280 to the right; when the button is wider than the space, the
// shift stops at 0 and it starts at the cursor. Only the X position changes, so the caller chooses
// the line beforehand.
bool list_button(std::string_view mark, std::string_view text, bool enabled) {
    widgets::TextButton button;
    button.text = std::string(text);
    button.kind = 2;
    button.height = 28;
    button.font_size = 14;
    button.icon = widgets::ICON_PLUS;
    button.enabled = enabled;
    const float width = ImGui::GetContentRegionAvail().x;
    const float x = ImGui::GetCursorPosX(), y = ImGui::GetCursorPosY();
    ImGui::SetCursorPos(ImVec2(x + std::max(0.f, width - widgets::text_button_width(button)), y));
    // The view's end is passed as well, since a string_view need not end in a null character.
    ImGui::PushID(mark.data(), mark.data() + mark.size());
    const widgets::Response r = widgets::text_button(button);
    widgets::mark_button(mark, button, r);
    room_screen::dialogs::note_drawn_button(mark, {r.min, r.max, enabled});
    ImGui::PopID();
    // `enabled` is checked again here, so the callers can add an entry on true without testing the
    // limit themselves.
    return r.clicked && enabled;
}

// Paints a caption centred in a line of the given height: text 16 high in a line of 28 starts 6
// below the cursor. It goes straight to the window's draw list and lays out no item, so the
// section functions can put the button on the same line.
void caption_at_line(std::string_view caption, float line_height) {
    const gui::FontId font = widgets::font_for(gui::Family::Medium, 13);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = widgets::text_size(font, caption);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(at.x, at.y + (line_height - size.y) / 2),
                       theme_color(theme::Text2), caption);
}

// A row wholly scrolled out of the body takes only the space it took when
// last drawn at this width, while nothing is being edited or chosen: the
// lists are the longest part of the body, and would otherwise be laid out
// and painted unseen in every frame.
template <class Draw>
bool row_in_view(std::string_view key, Draw draw) {
    // The height and width last drawn are kept in the window's own storage between frames, in two
    // neighbouring slots made from the row's key. A default of -1 means the row has not been drawn
    // yet, which makes the test below draw it.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID height_id = ImGui::GetID(key.data(), key.data() + key.size());
    const ImGuiID width_id = height_id + 1;
    const float width = ImGui::GetContentRegionAvail().x;
    const float kept = storage->GetFloat(height_id, -1);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The width must match exactly, because another width can wrap the permission chips
    // differently and change the height. An active item stops the skipping because ImGui drops the
    // active state of a field that is not submitted in a frame, and an open popup does because the
    // role's popup is drawn from inside its row.
    if (kept > 0 && storage->GetFloat(width_id, -1) == width && ImGui::GetActiveID() == 0 && !widgets::popup_open() &&
        !ImGui::IsRectVisible(at, ImVec2(at.x + width, at.y + kept))) {
        // The kept height runs from cursor to cursor and so includes the spacing after the last
        // item, which Dummy adds again by itself. With 48 kept and a spacing of 4, a Dummy of 44
        // moves the cursor by 48, and the rows below stay where they were.
        ImGui::Dummy(ImVec2(1, kept - ImGui::GetStyle().ItemSpacing.y));
        return false;
    }
    const float top = ImGui::GetCursorPosY();
    const bool result = draw();
    storage->SetFloat(height_id, ImGui::GetCursorPosY() - top);
    storage->SetFloat(width_id, width);
    return result;
}

// What the kind button shows. The hover text is kept untranslated and goes through tr() where the
// button is drawn.
struct KindLook {
    const char* glyph;
    const char* hover;
};
// Each hover text names the kind that a click leads to: text to voice, voice to quiet, quiet to
// text. The click itself goes through communities::next_channel_kind, so the two must follow the
// same order. Any kind other than 2 and 0 is shown as quiet.
KindLook kind_look(std::uint8_t kind) {
    switch (kind) {
    case 2: return {widgets::ICON_HASHTAG, "Text channel. Click to make it a voice channel."};
    case 0: return {widgets::ICON_VOLUME, "Voice channel. Click to make it quiet, for studying or working together."};
    default: return {GLYPH_QUIET, "Quiet: you join with the microphone off. Click to make it a text channel."};
    }
}

// Draws the name field, the kind button and the delete button on one line, with the retention
// picker below for a text channel. The name, kind and retention are written into the channel
// directly, but a deletion is only reported: the caller is still walking the vector that `channel`
// refers to.
bool channel_row(CommunityDraft& draft, community::Channel& channel) {
    const std::string id = std::to_string(channel.id);
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::PushID(static_cast<int>(channel.id));
    ImGui::BeginGroup();
    {
        // 88 is the room for the two buttons of 36 and the gaps of 8 before each. A row 400 wide
        // leaves 312 for the name, and a very narrow one still gives it 40.
        room_screen::chat::ScopedContentWidth name_width(std::max(40.f, width - 88));
        widgets::text_field("canal-" + id, channel.name, tr("Channel name"), community::CHANNEL_NAME_CHARS);
        widgets::mark_item("canal-" + id, channel.name);
    }
    ImGui::EndGroup();
    ImGui::SameLine(0, 8);
    const KindLook look = kind_look(channel.kind);
    // A moderator's channel edit carries no kind: only new channels change it.
    const bool existing = std::find(draft.existing_channel_ids.begin(), draft.existing_channel_ids.end(),
                                    channel.id) != draft.existing_channel_ids.end();
    // The owner may change the kind of any channel; anyone else only that of a channel absent from
    // existing_channel_ids, that is, one added in this draft.
    const bool kind_enabled = draft.is_owner || !existing;
    ImGui::BeginDisabled(!kind_enabled);
    if (widgets::styled_button("tipo-" + id, look.glyph, tr(look.hover), 4, 36).clicked && kind_enabled)
        channel.kind = communities::next_channel_kind(channel.kind);
    ImGui::EndDisabled();
    ImGui::SameLine(0, 8);
    // The last channel cannot be deleted. With two channels both buttons are enabled, but
    // channels_section erases at most one row per frame, so the list cannot drop from two to none.
    const bool can_delete = draft.channels.size() > 1;
    ImGui::BeginDisabled(!can_delete);
    const widgets::Response delete_pressed =
        widgets::styled_button("borrar-canal-" + id, GLYPH_DELETE, tr("Delete channel"), 1, 36);
    room_screen::dialogs::note_drawn_button("borrar-canal-" + id, {delete_pressed.min, delete_pressed.max, can_delete});
    const bool deleted = delete_pressed.clicked && can_delete;
    ImGui::EndDisabled();
    // Asked after the kind button has acted, so a click that changes the kind adds or removes the
    // picker in the same frame.
    if (channel.is_text()) {
        gap(4);
        const gui::FontId icon = widgets::font_for(gui::Family::Icons, 14);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        widgets::draw_text(ImGui::GetWindowDrawList(), icon, ImVec2(at.x, at.y + 6), theme_color(theme::Text3),
                           GLYPH_KEPT);
        // The clock glyph is painted without taking space. This reserves 20 for it, and SameLine
        // with no gap starts the picker right after. The picker fills whatever width remains, so
        // it has to come last on the line.
        ImGui::Dummy(ImVec2(20, 1));
        ImGui::SameLine(0, 0);
        retention_picker("guardar-" + id, channel.retention);
    }
    ImGui::PopID();
    return deleted;
}

// Lays the permission chips out in lines that wrap, with `x` holding the width used on the current
// line. In a width of 300, chips of 120 and 100 fill 226 with their gap of 6; one of 90 would
// reach 322, so it starts a new line and `x` becomes 90.
void chip_row(roles::Role& role) {
    const theme::Rgba colour = community_colour(role.colour);
    const gui::FontId label_font = widgets::font_for(gui::Family::Proportional, 12.5f);
    const gui::FontId glyph_font = widgets::font_for(gui::Family::Icons, 12);
    const float width = ImGui::GetContentRegionAvail().x;
    const float left = ImGui::GetCursorPosX();
    float x = 0;
    for (const PermissionChip& chip : PERMISSION_CHIPS) {
        const std::string_view label = tr(chip.label);
        const ImVec2 label_size = widgets::text_size(label_font, label);
        // The label starts 26 from the left edge, after the glyph, and 8 remain on its right,
        // which makes the 34.
        const float chip_width = label_size.x + 34;
        if (x > 0) {
            if (x + 6 + chip_width <= width) ImGui::SameLine(0, 6);
            else x = 0, ImGui::SetCursorPosX(left);
        }
        x += (x > 0 ? 6 : 0) + chip_width;
        const std::string id = "permiso-" + std::to_string(chip.bit);
        // The space is allocated even for a chip that will not be painted, so the wrapping and the
        // row's measured height do not depend on the scroll position. The ID comes from the
        // permission's bit, not from the chip's place in the table.
        const widgets::Response r =
            widgets::allocate(ImGui::GetID(id.c_str()), ImVec2(chip_width, 28), widgets::Sense::Click);
        const bool set = (role.permissions & chip.bit) != 0;
        // Chips scrolled out of the body cost no painting: the roles are
        // the longest part of it.
        if (ImGui::IsRectVisible(r.min, r.max)) {
            ImDrawList* draw = ImGui::GetWindowDrawList();
            draw->AddRectFilled(r.min, r.max,
                                widgets::draw_color(set ? with_alpha(colour, 0.22f) : theme_color(theme::Surface)), 14);
            draw->AddRect(r.min, r.max, widgets::draw_color(set ? colour : theme_color(theme::Line)), 14, 0, 1);
            const char* glyph = set ? widgets::ICON_CHECK : widgets::ICON_PLUS;
            widgets::draw_text_centred(draw, glyph_font, ImVec2(r.min.x + 15, r.centre().y),
                                       set ? colour : theme_color(theme::Text3), glyph);
            widgets::draw_text(draw, label_font, ImVec2(r.min.x + 26, r.centre().y - label_size.y / 2),
                               theme_color(set ? theme::Text : theme::Text2), label);
        }
        widgets::pointing_hand(r);
        widgets::mark_item(id, set ? "on" : "off");
        // Flips this chip's bit and leaves the others alone: 0b0101 with the bit 0b0100 becomes
        // 0b0001. The chip has already been painted, so the new state shows in the next frame.
        if (r.clicked) role.permissions ^= chip.bit;
    }
}

// Draws the icon and colour choices while the popup is open. It must be called at the same ID
// stack level where role_card computes the popup's ID, or BeginPopup would look for a different
// popup from the one the button toggles. A pick is written into the role at once and nothing here
// closes the popup, so both can be changed in one visit.
void role_look_popup(roles::Role& role, const std::string& popup) {
    // A height of 0 lets the window fit its content. While the popup is closed, BeginPopup
    // discards this size itself, so the early return does not hand it to the next window.
    ImGui::SetNextWindowSize(ImVec2(300, 0));
    if (!ImGui::BeginPopup(popup.c_str())) return;
    // Over the dialog, which comes to the front every frame.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    widgets::caption_label(tr("Icon"));
    const theme::Rgba colour = community_colour(role.colour);
    const gui::FontId glyph_font = widgets::font_for(gui::Family::Icons, 18);
    for (std::uint8_t i = 0; i < 16; ++i) {
        // Two rows of eight: at 34 each a row takes 272 of the popup's 300, and index 8 starts the
        // second.
        if (i % 8 != 0) ImGui::SameLine(0, 0);
        const std::string id = "icono-rol-" + std::to_string(i);
        const widgets::Response r = widgets::allocate(ImGui::GetID(id.c_str()), ImVec2(34, 34), widgets::Sense::Click);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const bool current = i == role.icon;
        if (current) draw->AddRectFilled(r.min, r.max, widgets::draw_color(with_alpha(colour, 0.22f)), 6);
        else if (r.hovered) draw->AddRectFilled(r.min, r.max, widgets::draw_color(theme::Surface2), 6);
        widgets::draw_text_centred(draw, glyph_font, r.centre(), current ? colour : theme_color(theme::Text2),
                                   role_icon_glyph(i));
        widgets::pointing_hand(r);
        if (r.clicked) role.icon = i;
    }
    widgets::caption_label(tr("Color"));
    for (std::uint8_t i = 0; i < 8; ++i) {
        if (i > 0) ImGui::SameLine(0, 4);
        if (colour_swatch("color-rol-" + std::to_string(i), community_colour(i), 26, 10, i == role.colour, 12.5f, 1.5f))
            role.colour = i;
    }
    ImGui::EndPopup();
}

// Draws one role as a framed card with the look button, name, delete button and permission chips.
// Edits go directly into the role; true asks roles_section to erase it once its loop is over.
bool role_card(roles::Role& role) {
    const std::string id = std::to_string(role.id);
    // The offset keeps a role's ID apart from that of a channel with the same small number, since
    // channel_row pushes the bare number.
    ImGui::PushID(static_cast<int>(role.id) + 0x10000);
    // Declared outside the block because the frame is painted by the destructor of `card`, which
    // has to run before the ID is popped.
    bool deleted = false;
    {
        FramedBox card(theme_color(theme::Field), theme_color(theme::Line), 10, ImVec2(10, 10));
        const float width = ImGui::GetContentRegionAvail().x;
        // Read before the popup runs, so a colour picked there reaches this button in the next
        // frame, while chip_row reads the role again and already uses it.
        const theme::Rgba colour = community_colour(role.colour);
        const widgets::Response look = widgets::allocate(ImGui::GetID("aspecto"), ImVec2(36, 36), widgets::Sense::Click);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(look.min, look.max, widgets::draw_color(with_alpha(colour, look.hovered ? 0.30f : 0.20f)), 6);
        draw->AddRect(look.min, look.max, widgets::draw_color(colour), 6, 0, 1);
        widgets::draw_text_centred(draw, widgets::font_for(gui::Family::Icons, 18), look.centre(), colour,
                                   role_icon_glyph(role.icon));
        widgets::hover_text(look, tr("Icon and color"));
        widgets::pointing_hand(look);
        const std::string popup = "rol-aspecto-" + id;
        const ImGuiID popup_id = ImGui::GetID(popup.c_str());
        widgets::toggle_popup(look, popup_id);
        role_look_popup(role, popup);
        widgets::remember_popup(popup_id);
        ImGui::SameLine(0, 8);
        ImGui::BeginGroup();
        {
            // Leaves 44 on each side of the field for a button of 36 and its gap of 8. `width` was
            // measured inside the card, already without its margins.
            room_screen::chat::ScopedContentWidth name_width(std::max(40.f, width - 44 - 44));
            widgets::text_field("rol-" + id, role.name, tr("Role name"), community::ROLE_NAME_CHARS);
            widgets::mark_item("rol-" + id, role.name);
        }
        ImGui::EndGroup();
        ImGui::SameLine(0, 8);
        // Unlike a channel, the last role can be deleted too; the list may be empty.
        deleted = widgets::styled_button("borrar-rol-" + id, GLYPH_DELETE, tr("Delete role"), 1, 36).clicked;
        gap(4);
        chip_row(role);
    }
    ImGui::PopID();
    return deleted;
}

}  // namespace

void channels_section(CommunityDraft& draft) {
    const float top = ImGui::GetCursorPosY();
    caption_at_line(tr("Channels"), 28);
    ImGui::SetCursorPosY(top);
    if (list_button("anadir-canal", tr("Add channel"), draft.channels.size() < community::MAX_CHANNELS))
        communities::add_draft_channel(draft);
    gap(4);
    std::optional<std::size_t> deleted;
    for (std::size_t i = 0; i < draft.channels.size(); ++i) {
        if (i > 0) gap(4);
        community::Channel& channel = draft.channels[i];
        // The key uses the channel's id rather than its index, so a remembered height stays with
        // its channel when an earlier row is erased.
        const std::string key = "fila-canal-" + std::to_string(channel.id);
        // The row is drawn before `deleted` is tested, so the rows after a deleted one still
        // appear in this frame. Only the first deletion is kept.
        if (row_in_view(key, [&] { return channel_row(draft, channel); }) && !deleted) deleted = i;
    }
    // Erasing inside the loop would shift the later rows under the index and leave `channel`
    // referring to another element.
    if (deleted) draft.channels.erase(draft.channels.begin() + static_cast<std::ptrdiff_t>(*deleted));
    // Runs after the erase, so a channel deleted in this frame no longer counts. A retention left
    // on a channel that is not text does not count either.
    const bool kept = std::any_of(draft.channels.begin(), draft.channels.end(), [](const community::Channel& c) {
        return c.is_text() && c.retention != 0;
    });
    if (kept) {
        gap(4);
        section_note(tr("Messages that are kept are stored, encrypted, on every member's PC, and they all see it "
                        "written in the chat."));
    }
}

// Follows the same order as channels_section: add, draw the rows, then erase at most one. Whether
// another role fits is decided by communities::can_add_role.
void roles_section(CommunityDraft& draft) {
    const float top = ImGui::GetCursorPosY();
    caption_at_line(tr("Roles"), 28);
    ImGui::SetCursorPosY(top);
    if (list_button("anadir-rol", tr("Add role"), communities::can_add_role(draft))) communities::add_draft_role(draft);
    section_note(tr("Give them from the list of who's in the community. Only you can give roles; whoever has one can "
                    "do what you tick, right away."));
    gap(4);
    std::optional<std::size_t> deleted;
    for (std::size_t i = 0; i < draft.roles.size(); ++i) {
        if (i > 0) gap(4);
        roles::Role& role = draft.roles[i];
        const std::string key = "fila-rol-" + std::to_string(role.id);
        if (row_in_view(key, [&] { return role_card(role); }) && !deleted) deleted = i;
    }
    // The index is still valid here, because nothing has changed the vector's size since the loop.
    if (deleted) draft.roles.erase(draft.roles.begin() + static_cast<std::ptrdiff_t>(*deleted));
}

}  // namespace tolvenar::community_editor
