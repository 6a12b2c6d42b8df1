// The command line's start action and links handed over by a second copy.
// Neither joins a room by itself: a room link waits in the join box until
// the user starts the join there.
#include "shell/app.h"

#include "community/keys.h"
#include "friends/friends_screen.h"
#include "i18n/i18n.h"
#include "identity/id_text.h"
#include "invite/community_invite.h"
#include "invite/room_invite.h"
#include "process/command_line.h"
#include "text/text_rules.h"
#include "widgets/toasts.h"

#include <algorithm>

namespace tolvenar::shell {

void App::take_start_action(gui::GuiFrame& frame) {
    // It waits for the start-up check; a copy that quits for a new version
    // hands its command line on to that version.
    if (std::holds_alternative<RoomSlotStarting>(m_room) || m_quitting || !m_start_action) return;
    process::StartAction action = std::move(*m_start_action);
    m_start_action.reset();
    if (std::holds_alternative<process::StartActionCreate>(action)) {
        // The start-up's error (a failed install) outlives the start's reset.
        std::optional<std::string> kept = m_error_line;
        start_room(frame.context, m_store.current.private_rooms);
        if (!m_error_line) m_error_line = std::move(kept);
    } else if (auto* join = std::get_if<process::StartActionJoin>(&action)) {
        m_invite_input = join->link;
        open_invite_text(frame.context, std::move(join->link));
    } else if (auto* program_link = std::get_if<process::StartActionLink>(&action)) {
        std::string& link = program_link->link;
        if (auto code = identity::parse_link_code(link)) {
            show_handed_phone_code(std::move(*code));
        } else if (identity::parse_id_or_link(link)) {
            show_add_friend(link);
        } else if (community::is_community_invite_link(link)) {
            notify_community_invite_waiting(*this, frame.context, std::move(link));
        } else {
            m_invite_input = std::move(link);
        }
    }
}

void App::show_add_friend(std::string_view link) {
    friends::prefill_add_friend(m_social, link);
    m_screen = MainScreen::Friends;
}

void App::show_handed_phone_code(std::string code) {
    // Settings already open keep what they hold; only the page changes.
    using settings_screen::SettingsSection;
    if (!m_settings_state) open_settings(SettingsSection::Phone);
    settings_screen::SettingsScreenState& state = *m_settings_state;
    state.current = SettingsSection::Phone;
    state.section_open = true;
    state.search_text.clear();
    state.handed_phone_code = std::move(code);
}

void App::take_handed_links(gui::GuiFrame& frame, std::vector<std::string> args) {
    const auto found = std::find_if(args.begin(), args.end(), [](const std::string& arg) { return process::is_product_link(arg); });
    if (found == args.end()) return;
    std::string link = std::move(*found);
    RoomScreenState* room = nullptr;
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room)) room = in_room->state.get();
    const auto notice = [&](std::string_view text) {
        if (room) widgets::push_toast_str(room->toasts, widgets::ToastKind::Notice, text);
    };

    if (invite::community_invite_body(invite::web_link_to_app_link(text::trim_white_space(link)))) {
        notify_community_invite_waiting(*this, frame.context, std::move(link));
    } else if (auto code = identity::parse_link_code(link)) {
        show_handed_phone_code(std::move(*code));
    } else if (identity::parse_id_or_link(link)) {
        show_add_friend(link);
        notice(tr("Leave the room to add your friend from the home screen"));
    } else if (room) {
        notice(tr("To join another room, leave this one first and open the link again"));
    } else {
        m_invite_input = std::move(link);
        m_error_line.reset();
    }
}

}  // namespace tolvenar::shell
