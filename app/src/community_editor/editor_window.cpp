/*
 * Draws the community editor as a modal dialog for one frame and turns that frame's clicks into a
 * result code. The window function opens the dialog, draws the sections in a scrolling child, then
 * puts the error line and the buttons under it, outside the scroll. The child's height comes from
 * what was measured in the frame before, so the two are linked through ImGui's state storage.
 * Sections write into the draft before the buttons read it, so an edit can enable Create or Save
 * in the same frame.
 */
#include "community_editor/editor_window.h"

#include "communities/editor/community_editing.h"
#include "community_editor/dialog_rows.h"
#include "community_editor/editor_parts.h"
#include "community_editor/editor_sections.h"
#include "i18n/i18n.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "widgets/buttons.h"
#include "widgets/dialog_frame.h"
#include "widgets/row_into_view.h"
#include "widgets/test_marks.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace tolvenar::community_editor {

namespace {

using communities::CommunityDraft;
using theme::theme_color;

// Height kept free for what stands around the body: a work area 900 high leaves it at most 680.
constexpr float BODY_MARGIN_BELOW = 220;
constexpr float BODY_MIN_HEIGHT = 160;

}  // namespace

// Ownership decides between the note and the identity rows, and the roles. The board, channels and
// removed people go by the permission bits alone, so an owner's draft needs those bits set too.
void community_editor_body(float width, CommunityDraft& draft, EditorMode mode) {
    room_screen::chat::ScopedContentWidth body(width);
    // The field being typed in stays in view as the window or the focus changes.
    widgets::scroll_row_into_view();
    const bool creating = mode == EditorMode::Create;
    if (!draft.is_owner) {
        moderator_note();
        gap(12);
    } else {
        name_row(draft);
        gap(12);
        section_caption(tr("Picture"));
        gap(4);
        picture_buttons(draft);
        gap(12);
        section_caption(tr("Icon"));
        gap(4);
        icon_picker(draft);
        gap(12);
        section_caption(tr("Color"));
        gap(4);
        colour_picker(draft);
    }
    if (draft.permissions & communities::PERMISSION_BOARD) {
        gap(12);
        section_caption(tr("Board"));
        gap(2);
        section_note(tr("What everyone sees at the top: what it's about, its rules…"));
        gap(4);
        board_box(draft);
    }
    // Creating ends here, before the channels, roles and removed people. The note is read after
    // the picker, so it describes the choice made in this very frame.
    if (creating) {
        gap(12);
        section_caption(tr("Chat messages"));
        gap(2);
        retention_picker("guardar-al-crear", draft.chat_retention);
        gap(4);
        section_note(retention_note(draft.chat_retention));
        gap(8);
        section_note(tr("It starts with a chat and a voice channel; you can add more later. You'll be its owner: "
                        "only you can change it."));
        return;
    }
    if (draft.permissions & communities::PERMISSION_CHANNELS) {
        gap(12);
        channels_section(draft);
    }
    if (draft.is_owner) {
        gap(12);
        roles_section(draft);
    }
    if (draft.removed_count != 0 && (draft.permissions & communities::PERMISSION_REMOVE)) {
        gap(12);
        removed_members_row(draft);
    }
}

std::uint8_t editor_buttons(EditorMode mode, const CommunityDraft& draft) {
    widgets::TextButton primary;
    primary.text = std::string(mode == EditorMode::Create ? tr("Create") : tr("Save"));
    primary.kind = 0;
    primary.height = ROW_HEIGHT;
    primary.font_size = ROW_TEXT;
    primary.min_width = WIDE_BUTTON_MIN;
    primary.enabled = communities::draft_can_submit(draft);
    widgets::TextButton cancel;
    cancel.text = std::string(tr("Cancel"));
    cancel.kind = 2;
    cancel.height = ROW_HEIGHT;
    cancel.font_size = ROW_TEXT;
    // The 8 must match the item spacing pushed below, or the row misses the right edge.
    const float total = widgets::text_button_width(cancel) + 8 + widgets::text_button_width(primary);
    ImGui::SetCursorPosX(right_aligned_start(total));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
    const bool cancelled = room_screen::dialogs::dialog_button("editor-cancelar", cancel);
    ImGui::SameLine();
    const bool submitted = room_screen::dialogs::dialog_button("editor-guardar", primary);
    ImGui::PopStyleVar();
    // A submit wins if both buttons answer in one frame.
    if (submitted) return EDITOR_SUBMITTED;
    if (cancelled) return EDITOR_CLOSED;
    return EDITOR_OPEN;
}

std::uint8_t community_editor_window(CommunityDraft& draft, EditorMode mode) {
    widgets::DialogLayer layer = widgets::begin_dialog("##editor-comunidad", EDITOR_WIDTH_LIMIT, true);
    const bool closed = widgets::dialog_title_bar(mode == EditorMode::Create ? tr("Create a community")
                                                                            : tr("Edit community"));
    // The body scrolls within the screen; its height follows what it held
    // in the frame before.
    const float screen = ImGui::GetMainViewport()->WorkSize.y;
    const float limit = std::max(BODY_MIN_HEIGHT, screen - BODY_MARGIN_BELOW);
    // Both calls come before BeginChild, since inside the child they would answer for the child's
    // own storage and ids.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID height_id = ImGui::GetID("alto-cuerpo");
    // With nothing stored the body opens at the limit and shrinks a frame later: a limit of 680
    // and 400 of content give 680, then 400. The floor of 1 matters because ImGui reads a height
    // of 0 as all the space left.
    const float height = std::clamp(storage->GetFloat(height_id, limit), 1.f, limit);
    ImGui::BeginChild("##cuerpo-editor", ImVec2(layer.width, height), false, ImGuiWindowFlags_NoBackground);
    community_editor_body(ImGui::GetContentRegionAvail().x, draft, mode);
    // Read before EndChild, while the cursor is still the child's; it counts from the top of the
    // content, so scrolling does not change it.
    storage->SetFloat(height_id, ImGui::GetCursorPosY());
    ImGui::EndChild();
    if (draft.error) {
        gap(8);
        room_screen::dialogs::wrapped_text(*draft.error, gui::Family::Proportional, 13, theme_color(theme::Danger));
        widgets::mark_item("editor-error", *draft.error);
    }
    gap(16);
    std::uint8_t result = editor_buttons(mode, draft);
    note_community_dialog_window("editor-comunidad");
    // end_dialog stands first in the condition so that it runs whatever the result; a close never
    // overrides a submit.
    if (widgets::end_dialog(layer) && result == EDITOR_OPEN) result = EDITOR_CLOSED;
    if (closed && result == EDITOR_OPEN) result = EDITOR_CLOSED;
    return result;
}

}  // namespace tolvenar::community_editor
