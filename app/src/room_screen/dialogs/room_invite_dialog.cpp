// The room invite dialog: the short code and the web link with a copy
// button each, the host's private-room switch, friends to invite directly,
// and the renewal of a leaked invite.
#include "crypto/random.h"
#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "widgets/dialog_frame.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/dialogs/invite_parts.h"
#include "room_screen/invite_rows.h"
#include "room_screen/shared_operations.h"
#include "session/session.h"
#include "theme/theme_colors.h"
#include "util/page_links.h"
#include "widgets/form_controls.h"
#include "widgets/interaction.h"

#include <imgui.h>

#include <chrono>
#include <mutex>

namespace tolvenar::room_screen::dialogs {

namespace {

using theme::theme_color;

constexpr float WIDTH_LIMIT = 520;
// The wait between redraws while the link or the code is still on its way.
constexpr auto INVITE_POLL = std::chrono::milliseconds(300);
constexpr const char* ICON_STAR = tolvenar::icons::STAR;

// The requests the body leaves for after the window.
struct InviteRequests {
    // Set by the title bar, and again after a successful copy, so copying also closes the dialog.
    bool close = false;
    bool copy_link = false;
    bool copy_code = false;
    bool renew = false;
};

// Icon and text go straight to the draw list, which reserves no room, so the Dummy at the end
// takes the space. The text starts 22 in, after the icon, and wraps at the width less 22.
void permanent_room_note_ui() {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const gui::FontId icon = widgets::font_for(gui::Family::Icons, 14);
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 12);
    const float width = ImGui::GetContentRegionAvail().x;
    const std::string_view text = tr("Permanent room: this code and this link work every time you open it.");
    const ImVec2 size = widgets::text_size(font, text, width - 22);
    widgets::draw_text(draw, icon, ImVec2(at.x, at.y), theme_color(theme::Accent), ICON_STAR);
    widgets::draw_text(draw, font, ImVec2(at.x + 22, at.y), theme_color(theme::Accent), text, width - 22);
    ImGui::Dummy(ImVec2(width, std::max(size.y, 16.f)));
}

// The "Has it leaked?" row: label and description on the left, the button
// on the right. True on a click while the link is known.
bool renew_invite_row_ui(bool link_known) {
    const float width = ImGui::GetContentRegionAvail().x;
    // Below 520 the button moves under the text, which then takes the full width. At 520 the text
    // gets 520 - 128 - 12 = 380 beside the button.
    const bool narrow = width < 520;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    widgets::TextButton button;
    button.text = std::string(tr("Generate new"));
    button.height = 32;
    button.font_size = 14;
    button.kind = 1;
    // dialog_button reports no click on a disabled button, which is how an unknown link keeps this
    // row from returning true.
    button.enabled = link_known;
    const gui::FontId label = widgets::font_for(gui::Family::Medium, 14);
    const gui::FontId note = widgets::font_for(gui::Family::Proportional, 13);
    const float button_width = 128;
    const float text_width = narrow ? width : std::max(width - button_width - 12, 120.f);
    const std::string_view label_text = tr("Has it leaked?");
    const std::string_view note_text =
        tr("Generate a new one. The current one will stop working, and whoever is already in will stay in.");
    const ImVec2 label_size = widgets::text_size(label, label_text, text_width);
    const ImVec2 note_size = widgets::text_size(note, note_text, text_width);
    widgets::draw_text(draw, label, at, theme_color(theme::Text), label_text, text_width);
    widgets::draw_text(draw, note, ImVec2(at.x, at.y + label_size.y + 2), theme_color(theme::Text2), note_text,
                       text_width);
    const float text_height = label_size.y + 2 + note_size.y;
    bool clicked = false;
    if (narrow) {
        ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + text_height + 8));
        clicked = dialog_button("renovar-invitacion", button);
    } else {
        // Centres the 32 high button on the text: 60 of text puts it 14 down. Text lower than the
        // button leaves it at the top instead of above the row.
        ImGui::SetCursorScreenPos(ImVec2(at.x + width - button_width, at.y + std::max(0.f, (text_height - 32) / 2)));
        button.min_width = button_width;
        clicked = dialog_button("renovar-invitacion", button);
        // Moves below the taller of text and button. The zero-height Dummy then makes ImGui count
        // that position in the window's extent, which moving the cursor alone doesn't do.
        ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + std::max(text_height, 32.f)));
        ImGui::Dummy(ImVec2(width, 0));
    }
    return clicked;
}

// Draws the dialog's content and only notes what was clicked. The caller must have made sure that
// invite_text holds a value, as it is dereferenced at once.
void room_invite_body(RoomScreenState& state, const std::shared_ptr<room::HostedRoom>& hosted, const CodeStatus& status,
                      float width, InviteRequests& requests) {
    // A reference into the state, not a copy. Closing and renewing replace or drop that string, so
    // both wait until this function has returned.
    const std::string& link = *state.invite_text;
    const bool link_known = !link.empty();
    requests.close = widgets::dialog_title_bar_tight(tr("Invite to the room"));
    wrapped_text(tr("Send them the code or the link through a channel you trust: whoever has it can join."),
                 gui::Family::Proportional, 14, theme_color(theme::Text2));
    if (hosted) {
        space(12);
        // The row changes private_room in place, so the old value is kept to show the toast only
        // in the frame where the switch flips.
        const bool was_private = state.private_room;
        widgets::settings_row_ui(tr("Private room"),
                                 tr("Your friends ask you to let them in instead of joining with one click. Whoever "
                                    "has the link or the code still gets in."),
                                 state.private_room, true);
        if (state.private_room != was_private)
            push_room_toast(state, widgets::ToastKind::Short,
                            std::string(state.private_room
                                            ? tr("Private room: your friends will ask you to let them in")
                                            : tr("Open room: your friends can join with one click")));
    }
    space(12);
    requests.copy_code = code_card_ui(status, width);
    space(12);
    caption(tr("Invite link"));
    space(4);
    // Taken before the row moves the cursor, since the rectangle noted below is measured from this
    // corner. At width 520 the button runs from 412 to 508 across and from 10 to 50 down.
    const ImVec2 row_at = ImGui::GetCursorScreenPos();
    requests.copy_link = invite_link_row_ui(width, link, status);
    // The row's "Copy" sits 12 in from its right edge and 10 down.
    note_drawn_button("copiar-enlace", {ImVec2(row_at.x + width - 108, row_at.y + 10),
                                        ImVec2(row_at.x + width - 12, row_at.y + 50), link_known});
    space(4);
    wrapped_text(tr("Clicking the link opens Tolvenar with the invite filled in."), gui::Family::Proportional, 12,
                 theme_color(theme::Text3));
    if (state.permanent_room) {
        space(4);
        permanent_room_note_ui();
    }
    invite_friends_ui(state, "invitar-amigo", link_known, gui::Family::Semibold);
    space(12);
    separator_line();
    space(8);
    // Checked before the host case, so the host of a group room sees this note and gets no renew
    // row.
    if (state.group_room) {
        wrapped_text(tr("Group room: everyone in the group can open it, always with this code and this link."),
                     gui::Family::Proportional, 13, theme_color(theme::Text2));
    } else if (hosted) {
        // Only the host can renew, so a guest is not offered the row.
        requests.renew = renew_invite_row_ui(link_known);
    }
}

}  // namespace

// Null when there is no call or the call has no session. The shared pointer keeps the hosted room
// alive while the caller uses it, even if the call ends meanwhile.
std::shared_ptr<room::HostedRoom> hosted_room_of(const RoomScreenState& state) {
    if (!state.call || !state.call->session) return nullptr;
    return state.call->session->hosted_room();
}

// Replaces the room's key, sends the short code back to preparing, then builds the link again from
// the hosted room. Without a hosted room or a key it returns false and changes nothing. It fills
// invite_text even if that was empty or unset.
bool renew_room_invite(RoomScreenState& state) {
    const std::shared_ptr<room::HostedRoom> hosted = hosted_room_of(state);
    if (!hosted || !hosted->room_key) return false;
    {
        // The new key is drawn before the lock is taken, so the mutex is held just for the
        // exchange. It is released at the end of this block, before the calls below.
        SecretArray<32> fresh = crypto::random_secret<32>();
        std::unique_lock lock(hosted->room_key->mutex);
        hosted->room_key->key = SecretArray<32>();
        hosted->room_key->key = std::move(fresh);
    }
    if (hosted->code_state) {
        // The dialog polls while the code is preparing, so the new code shows up without any input
        // from the user.
        hosted->code_state->state().set_code(records::CodeStatus::preparing());
        hosted->code_state->wake();
    }
    state.invite_text = util::web_link_for_app_link(session::room_invite_text(*hosted));
    push_room_toast(state, widgets::ToastKind::Short,
                    std::string(tr("Invite renewed: the previous one no longer works")));
    return true;
}

// An empty string still counts as open: it stands for a link that is not known yet. With
// community_channel set, this dialog stays closed.
bool room_invite_open(const RoomScreenState& state) { return state.invite_text && !state.community_channel; }

// Call it only while room_invite_open is true, as it dereferences invite_text. The body is drawn
// first and its requests are carried out once the window has ended.
void room_invite_dialog_ui(RoomScreenState& state, gui::GuiContext& context, bool topmost) {
    const std::shared_ptr<room::HostedRoom> hosted = hosted_room_of(state);
    // The link appears once the room's address can be given out; a known
    // link stays until the dialog closes or the invite is renewed.
    if (state.invite_text->empty() && hosted)
        if (auto text = session::room_invite_text_if_open(*hosted))
            *state.invite_text = util::web_link_for_app_link(*text);
    // Read once per frame, so the code on the card and the one put on the clipboard come from the
    // same reading.
    const CodeStatus status = room_code_status(state);
    // While the link is empty or the code is preparing or failed, another frame is asked for in
    // 300 ms; a screen at rest might otherwise not show the change.
    if (state.invite_text->empty() || status.kind == CodeStatus::Kind::Preparing ||
        status.kind == CodeStatus::Kind::Failed)
        widgets::request_repaint_after(context, INVITE_POLL);

    widgets::DialogLayer layer = widgets::begin_dialog("##invitar-a-la-sala", WIDTH_LIMIT, topmost);
    InviteRequests requests;
    room_invite_body(state, hosted, status, layer.width, requests);
    const bool frame_close = widgets::end_dialog(layer);

    // A click before the link is known does nothing and leaves the dialog open.
    if (requests.copy_link && !state.invite_text->empty()) {
        ImGui::SetClipboardText(state.invite_text->c_str());
        push_room_toast(state, widgets::ToastKind::Short, std::string(tr("Link copied")));
        requests.close = true;
    }
    // The code is copied just when it is ready, in the same halves that the toast shows.
    if (requests.copy_code && status.kind == CodeStatus::Kind::Ready) {
        const std::string halves = code_in_halves(status.code);
        ImGui::SetClipboardText(halves.c_str());
        push_room_toast(state, widgets::ToastKind::Short, tr_format("Code {code} copied", {{"code", halves}}));
        requests.close = true;
    }
    // Checked again as it acts: the host may have changed meanwhile.
    if (requests.renew && hosting(state)) renew_room_invite(state);
    // Clearing invite_text is what closes the dialog. It comes after the copy and the renewal,
    // since both use or set that field; a renewal alone leaves the dialog open with the new link.
    if (requests.close || frame_close) {
        state.invite_text.reset();
        state.composer_focus_request = true;
    }
}

}  // namespace tolvenar::room_screen::dialogs
