/*
 * Draws whichever dialog the slot holds and carries out what the user chose. community_dialogs_ui
 * takes the dialog out of the state, run_dialog passes it to the frame function of its kind, and
 * the DialogFrame that comes back either holds the dialog to put back or is empty, which closes
 * it. The slot stays empty while a frame function runs, so an action that opens another dialog
 * finds it free. `save` travels back up as the return value that asks the caller to store the
 * settings.
 */
#include "community_editor/community_dialogs.h"

#include "communities/store/stored_keys.h"
#include "community_editor/dialog_rows.h"
#include "community_editor/editor_parts.h"
#include "community_editor/editor_window.h"
#include "i18n/i18n.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "widgets/buttons.h"
#include "widgets/dialog_frame.h"
#include "widgets/test_marks.h"
#include "widgets/text_field.h"

#include <imgui.h>

namespace tolvenar::community_editor {

namespace {

using communities::CommunityDialog;
using communities::DialogWorld;
using theme::theme_color;
namespace slot = communities::community_dialog;

constexpr std::size_t OWNER_KEY_BULLETS = 32;

// What one frame of a dialog leaves: the dialog to keep (none closes it)
// and whether the settings changed.
struct DialogFrame {
    CommunityDialog next;
    bool save = false;
};

DialogFrame editor_frame(CommunityDialog& dialog, communities::CommunityDraft& draft, EditorMode mode,
                         DialogWorld& world) {
    const std::uint8_t result = community_editor_window(draft, mode);
    // `draft` lives inside `dialog`, so it must not be used once the dialog has been moved into
    // the result.
    if (result == EDITOR_OPEN) return {std::move(dialog)};
    if (result == EDITOR_CLOSED) return {};
    auto done = mode == EditorMode::Create ? communities::create_community(draft, world)
                                           : communities::save_community_edit(draft, world);
    // A refused save keeps the editor open with everything typed so far; the error is written
    // before the move, while `draft` is still valid.
    if (!done) {
        draft.error = i18n::capitalize_first(done.error());
        return {std::move(dialog)};
    }
    return {{}, true};
}

DialogFrame join_frame(slot::Join join, DialogWorld& world, CommunityDialogsContext& context) {
    bool open = true, submit = false;
    widgets::DialogLayer layer = widgets::begin_dialog("##unirse-comunidad", JOIN_WIDTH_LIMIT, true);
    if (widgets::dialog_title_bar(tr("Join a community"))) open = false;
    room_screen::dialogs::wrapped_text(tr("Paste the invite someone from the community gave you. If you're its "
                                          "owner, paste your owner key to get it back."),
                                       gui::Family::Proportional, 14, theme_color(theme::Text2));
    gap(12);
    const widgets::TextEditResponse field = widgets::text_field(
        "invitacion-comunidad", join.text.text, "tolvenar://comunidad/…", communities::WipedText::RESERVED - 1);
    // The mark tells only whether the field is empty, as the pasted text may be an owner key.
    widgets::mark_item("invitacion-comunidad", join.text.text.empty() ? "" : "…");
    if (field.entered) submit = true;
    if (join.error) {
        gap(4);
        room_screen::dialogs::wrapped_text(*join.error, gui::Family::Proportional, 13, theme_color(theme::Danger));
        widgets::mark_item("unirse-error", *join.error);
    }
    gap(16);
    continue_buttons(join.text.text, submit, open);
    note_community_dialog_window("unirse-comunidad");
    // A submit in the same frame as a dismissal wins, so the pasted text is still acted on.
    if (widgets::end_dialog(layer) && !submit) open = false;
    if (submit) {
        communities::JoinOutcome outcome = communities::submit_join_text(join.text.text, world);
        if (std::holds_alternative<communities::join_outcome::OwnerKeyTaken>(outcome)) return {{}, true};
        // Handing an invite on changes no settings by itself, so this way out closes the dialog
        // without asking for a save.
        if (auto* hand_on = std::get_if<communities::join_outcome::HandOn>(&outcome)) {
            // The slot is empty before the hand-off, which may open a preview.
            if (context.join_invite) context.join_invite(std::string(hand_on->invite.text));
            return {};
        }
        // The two returns above leave Refused as the remaining outcome; std::get would throw on
        // any other. This frame's window has ended by now, so the message appears in the next one.
        join.error = std::get<communities::join_outcome::Refused>(outcome).error;
    }
    if (!open) return {};
    return {std::move(join)};
}

void owner_key_box(const slot::OwnerKey& key) {
    FramedBox box(theme_color(theme::Surface2), theme_color(theme::Line), 10, ImVec2(12, 10));
    std::string bullets;
    // The number of bullets is fixed, so the mask looks the same whatever the key text. Each
    // bullet is three bytes of UTF-8, 96 bytes for the 32.
    for (std::size_t i = 0; i < OWNER_KEY_BULLETS; ++i) bullets += "\xe2\x80\xa2";
    const std::string_view shown = key.shown ? std::string_view(key.text.text) : std::string_view(bullets);
    room_screen::dialogs::wrapped_text(shown, gui::Family::Proportional, 12, theme_color(theme::Text2));
    // The mark says only whether the key shows: its text stays out of files.
    widgets::mark_item("llave-texto", key.shown ? "shown" : bullets);
}

DialogFrame owner_key_frame(slot::OwnerKey key, CommunityDialogsContext& context) {
    bool open = true;
    widgets::DialogLayer layer = widgets::begin_dialog("##llave-comunidad", JOIN_WIDTH_LIMIT, true);
    if (widgets::dialog_title_bar(tr("Owner key"))) open = false;
    room_screen::dialogs::wrapped_text(
        tr("Without accounts, whoever has this key owns the community. Keep a copy somewhere safe, like your password "
           "manager: with it you'll get the community back if you delete your data or change PCs."),
        gui::Family::Proportional, 14, theme_color(theme::Text2));
    gap(8);
    {
        const theme::Rgba warning = theme_color(theme::Warning);
        // The inner braces destroy `panel` before the gap and the key box below are drawn.
        FramedBox panel(with_alpha(warning, 0.09f), with_alpha(warning, 0.22f), 14, ImVec2(14, 10));
        owner_key_warning();
    }
    gap(12);
    owner_key_box(key);
    gap(16);
    // The box above was drawn with the old `shown`, so a press on Show or Hide is seen from the
    // next frame on.
    const bool copied = owner_key_buttons(open, key.shown);
    note_community_dialog_window("llave-comunidad");
    if (widgets::end_dialog(layer)) open = false;
    // The dialog is gone before the key reaches the clipboard.
    if (copied && context.copy_owner_key) {
        // The callback gets a view into `closing`, which is destroyed on return: it has to copy
        // the text if it needs it for longer.
        const slot::OwnerKey closing = std::move(key);
        context.copy_owner_key(closing.text.text);
        return {};
    }
    if (!open) return {};
    return {std::move(key)};
}

DialogFrame leave_frame(slot::ConfirmLeave leave, DialogWorld& world) {
    const auto* saved = communities::find_saved_community(world.settings.communities, leave.id);
    if (!saved) return {std::move(leave)};
    const std::string name = communities::community_display_name(*saved, world.wall);
    // Owner here means that a stored owner key of 32 bytes can be read back; that alone selects
    // the stronger warning.
    const bool owner = communities::saved_community_owner_key(*saved).has_value();
    const std::uint8_t result = confirm_dialog(
        "salir-comunidad", tr_format("Leave {name}?", {{"name", name}}),
        owner ? tr("You're its owner: if you leave without keeping your owner key, nobody will ever be able to change "
                   "it. The rest of its members keep it.")
              : tr("You'll stop seeing it. You can come back with its invite."),
        tr("Leave"));
    if (result == CONFIRM_OPEN) return {std::move(leave)};
    if (result == CONFIRM_CANCELLED) return {};
    // `saved` points into the settings' vector, which leaving may change, so it is not used past
    // this call.
    communities::leave_community(leave.id, world);
    return {{}, true};
}

DialogFrame dissolve_frame(slot::ConfirmDissolve dissolve, DialogWorld& world) {
    const auto* saved = communities::find_saved_community(world.settings.communities, dissolve.id);
    if (!saved) return {std::move(dissolve)};
    const std::string name = communities::community_display_name(*saved, world.wall);
    const std::uint8_t result =
        confirm_dialog("disolver-comunidad", tr_format("Dissolve {name}?", {{"name", name}}),
                       tr("It will disappear from all its members' PCs as soon as they open Tolvenar, and its "
                          "channels will stop working. This can't be undone."),
                       tr("Dissolve"));
    if (result == CONFIRM_OPEN) return {std::move(dissolve)};
    if (result == CONFIRM_CANCELLED) return {};
    // The dialog closes whether or not dissolving succeeds; the settings are saved only when the
    // call returns true.
    return {{}, communities::dissolve_community(dissolve.id, world)};
}

// The two editor dialogs are passed whole, since editor_frame works on the draft in place and
// moves the dialog back out. The others are handed over by value and rebuilt in the result if they
// stay open.
DialogFrame run_dialog(CommunityDialog& dialog, DialogWorld& world, CommunityDialogsContext& context) {
    if (auto* create = std::get_if<slot::Create>(&dialog)) {
        return editor_frame(dialog, create->draft, EditorMode::Create, world);
    }
    if (auto* edit = std::get_if<slot::Editor>(&dialog)) {
        return editor_frame(dialog, edit->draft, EditorMode::Edit, world);
    }
    if (auto* join = std::get_if<slot::Join>(&dialog)) return join_frame(std::move(*join), world, context);
    if (auto* key = std::get_if<slot::OwnerKey>(&dialog)) return owner_key_frame(std::move(*key), context);
    if (auto* leave = std::get_if<slot::ConfirmLeave>(&dialog)) return leave_frame(*leave, world);
    if (auto* dissolve = std::get_if<slot::ConfirmDissolve>(&dialog)) return dissolve_frame(*dissolve, world);
    return {};
}

}  // namespace

bool community_dialogs_ui(communities::CommunityUiState& state, CommunityDialogsContext& context) {
    DialogWorld world{state, context.settings, context.identity, context.wall, context.now, context.room_tasks,
                      context.official};
    // Runs before the slot is read, so a dialog opened by a request is drawn in this same frame.
    communities::serve_dialog_requests(world);
    if (std::holds_alternative<std::monostate>(state.dialog)) return false;
    // An exchange rather than a plain move: a moved-from variant would still hold its old
    // alternative, and the emptiness test after the frame would then fail.
    CommunityDialog dialog = std::exchange(state.dialog, std::monostate{});
    DialogFrame frame = run_dialog(dialog, world, context);
    // A hand-off may have opened something else meanwhile; that stays.
    if (std::holds_alternative<std::monostate>(state.dialog)) state.dialog = std::move(frame.next);
    return frame.save;
}

}  // namespace tolvenar::community_editor
