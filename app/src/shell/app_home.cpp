// The home screens' pieces that act on the application: the home sidebar's
// requests, the community choices, and the floating own and friend cards
// with what their controls change.
#include "shell/app.h"

#include "badges/badge_images.h"
#include "decor/catalogue.h"
#include "decor/painters.h"
#include "home/home_sidebar.h"
#include "room_screen/callbar/call_card.h"
#include "room_screen/people_icons.h"
#include "shell/friend_order.h"
#include "shell/own_member.h"
#include "text/text_rules.h"
#include "widgets/icons.h"
#include "widgets/profile_card_body.h"
#include "widgets/test_marks.h"
#include "wire/sanitize.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::shell {

namespace {

using theme::theme_color;

// Each name is used twice: floating_card opens its window with it, and remembered_height looks up
// the same window by it before the card is drawn. The two places must agree, or the height stored
// in one frame is not found in the next.
constexpr const char* OWN_CARD_WINDOW = "##tarjeta-propia";
constexpr const char* FRIEND_CARD_WINDOW = "##tarjeta-amigo";
constexpr float CARD_WIDTH = 340, CARD_FIRST_HEIGHT = 420;
constexpr float SHADOW_ROOM = 40;  // the window reaches past the card for its shadow

// The lowest byte is red and the top byte is dropped for a full alpha: 0x00332211 gives red 0x11,
// green 0x22, blue 0x33.
theme::Rgba from_packed(std::uint32_t rgba) {
    return {static_cast<std::uint8_t>(rgba), static_cast<std::uint8_t>(rgba >> 8),
            static_cast<std::uint8_t>(rgba >> 16), 255};
}

// Every value other than Away and DoNotDisturb takes the Online colour, so a new availability
// needs its own case here to look different.
theme::Slot availability_slot(settings_store::Availability availability) {
    switch (availability) {
    case settings_store::Availability::Away: return theme::Warning;
    case settings_store::Availability::DoNotDisturb: return theme::Danger;
    default: return theme::Online;
    }
}

// Rounds to the nearest 1/32 of a pixel: 10.02 * 32 is 320.64, rounded to 321, which gives
// 10.03125.
float snap(float x) { return std::round(x * 32) / 32; }

// The far edges are snapped from the unrounded sum of position and size, so the rounding of the
// near edges does not add to theirs.
room_screen::CardRect drawable_rect() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    return {snap(viewport->WorkPos.x), snap(viewport->WorkPos.y), snap(viewport->WorkPos.x + viewport->WorkSize.x),
            snap(viewport->WorkPos.y + viewport->WorkSize.y)};
}

// The height floating_card measured when it last drew this card. It lives in the window's own
// storage under the id; the friend card passes a hash of the friend's ID, so friends sharing the
// one window keep separate heights. A window not yet made, or an id not yet stored, gives
// CARD_FIRST_HEIGHT.
float remembered_height(const char* window_name, ImGuiID id) {
    if (ImGuiWindow* window = ImGui::FindWindowByName(window_name))
        return window->StateStorage.GetFloat(id, CARD_FIRST_HEIGHT);
    return CARD_FIRST_HEIGHT;
}

// Marks the rectangle for tests that drive the program from outside.
void mark_rect(std::string_view name, std::string_view text, ImVec2 min, ImVec2 max) {
    // The Dummy submits the rectangle as an item of its own without drawing anything or taking
    // clicks from the card beneath.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(max.x - min.x, max.y - min.y));
    widgets::mark_item(name, text);
}

// What the card's controls reported, and whether its closing rule was met. floating_card only
// reports a close: the caller must drop the anchor or target, or the card is drawn again next
// frame.
struct DrawnCard {
    widgets::CardOutcome outcome;
    bool stays_open = true;
};

// One floating card beside its anchor; whether it stays open after this frame.
DrawnCard floating_card(const char* window_name, ImGuiID height_id, const widgets::ProfileCardView& view,
                        widgets::CardExtras extras, const home::CardAnchor& anchor, const char* mark) {
    // The position depends on the height, which is known only once the card is laid out, so the
    // last measured height stands in. A card that grows or shrinks is placed by its new height one
    // frame later.
    const float height = remembered_height(window_name, height_id);
    const ImVec2 at = home::friend_card_position(drawable_rect(), anchor.rect, height);
    // The window starts SHADOW_ROOM up and left of the card, and the equal padding brings the
    // content back to the card's corner. With a height of 420 the window is 340 + 2 + 80 = 422
    // wide and 500 high.
    ImGui::SetNextWindowPos(ImVec2(at.x - SHADOW_ROOM, at.y - SHADOW_ROOM));
    ImGui::SetNextWindowSize(ImVec2(CARD_WIDTH + 2 + 2 * SHADOW_ROOM, height + 2 * SHADOW_ROOM));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(SHADOW_ROOM, SHADOW_ROOM));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin(window_name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollbar);
    // Begin has taken the padding and border by now; popping here lets the card's content and the
    // menus it opens use the normal style.
    ImGui::PopStyleVar(2);
    // Over the screens, but under a menu it opened (the status menu).
    if (GImGui->OpenPopupStack.Size == 0) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::SetCursorScreenPos(at);
    DrawnCard drawn;
    drawn.outcome = widgets::show_profile_card(view, extras, true, decor::profile_card_painters());
    const widgets::CardOutcome& outcome = drawn.outcome;
    // Stored while the card's window is still the current one, since remembered_height reads from
    // that window's storage in the next frame.
    ImGui::GetCurrentWindow()->StateStorage.SetFloat(height_id, outcome.max.y - outcome.min.y);
    mark_rect(mark, view.name, outcome.min, outcome.max);
    const widgets::CardBody& body = widgets::last_card_body();
    // Both lengths bound the loop, so a rectangle without an action, or an action without a
    // rectangle, gets no mark.
    for (std::size_t i = 0; i < body.action_rects.size() && i < view.actions.size(); ++i)
        mark_rect("tarjeta-accion-" + std::to_string(i), view.actions[i].label, body.action_rects[i].min,
                  body.action_rects[i].max);
    if (extras.note) {
        const widgets::Response& note = widgets::last_card_body().note;
        mark_rect("nota-amigo", *extras.note, note.min, note.max);
    }
    ImGui::End();

    // The close test uses the card as drawn, not the window, which is wider by the shadow's room
    // on each side. The last input is true only in the frame that set the anchor.
    const room_screen::CardRect card{outcome.min.x, outcome.min.y, outcome.max.x, outcome.max.y};
    const room_screen::CardCloseInputs inputs = room_screen::card_close_inputs(
        outcome.clicked.has_value(), card, anchor.rect, ImGui::GetFrameCount() == anchor.opened_frame);
    drawn.stays_open = room_screen::member_card_stays_open(inputs);
    return drawn;
}

}  // namespace

// Draws the home sidebar and applies what was chosen in it. An inline sidebar hands its room
// request back to the caller; in any other placement the call starts here and nothing is returned,
// so one request never starts two calls.
std::optional<social::RoomRequest> App::home_sidebar_entry(gui::GuiFrame& frame, home::SidebarPlacement placement) {
    const std::vector<FriendRow> rows = sorted_friend_entries(m_social, m_store.current.friends);
    home::SidebarInputs inputs{m_store.current,       m_social,      rows,     m_community_state,
                               *m_runtime->clocks().wall, !room_start_pending(), frame.context, placement, std::nullopt};
    // The hidden call's card floats over the panel's foot: the tip stays above it.
    if (m_room_lifted) {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        inputs.clear_below = viewport->WorkPos.y + viewport->WorkSize.y - room_screen::CALL_CARD_RAISED - 12;
    }
    home::SidebarOutcome outcome = home::home_sidebar_ui(inputs);
    // Replaces the target of a card already open. A note being typed on the former friend's card
    // is not lost: friend_card_panel stores it when it finds the friend changed.
    if (outcome.card)
        m_card_target = home::CardTarget{outcome.card->friend_id, {outcome.card->rect, ImGui::GetFrameCount()}};
    // Settings already open are left as they are, with their section and state.
    if (outcome.open_levels && !m_settings_state) open_settings(settings_screen::SettingsSection::Levels);
    if (outcome.community_choice) {
        // Joining leaves the selected community alone. For the other kinds the selection is set
        // first, as accept_invite_if_named may then switch to the Communities screen; it holds
        // even if a blank name stops that call.
        if (outcome.community_choice->kind != communities::ChannelCallAction::JOIN)
            m_community_state.selected = outcome.community_choice->community;
        accept_invite_if_named(frame.context, *outcome.community_choice);
    }
    if (outcome.open_friends) {
        m_screen = MainScreen::Friends;
        // With no request waiting either way the user came to add a friend:
        // the Add panel opens, without an old result under it.
        const auto& friends = m_store.current.friends;
        // Requests in either direction count. Mutual and ignored friends do not, so an empty list,
        // or one with only those, opens the Add panel.
        const bool waiting = std::any_of(friends.begin(), friends.end(), [](const settings_store::Friend& f) {
            return f.state == settings_store::FriendState::Received || f.state == settings_store::FriendState::Sent;
        });
        if (!waiting) {
            m_social.add_panel_open = true;
            m_social.add_status.reset();
        }
    }
    if (placement == home::SidebarPlacement::Inline) return std::move(outcome.request);
    if (outcome.request) start_call(frame.context, std::move(*outcome.request));
    return std::nullopt;
}

// Carries out a community choice. The name is checked before the kind, so a blank one stops even a
// return to the call and the opening of the Communities screen, with only the error line set.
void App::accept_invite_if_named(gui::GuiContext& context, const communities::ChannelCallAction& choice) {
    if (text::trim_white_space(m_store.current.name).empty()) {
        m_error_line = std::string(tr("Type your name to continue."));
        return;
    }
    if (choice.kind == communities::ChannelCallAction::JOIN) {
        // A call already in this very channel only comes back into view.
        const RoomScreenState* room = current_room();
        // Both IDs must match: the same channel ID under another community is another channel and
        // goes on to a join.
        if (room && room->community_channel && room->community_channel->community_id == choice.community &&
            room->community_channel->channel_id == choice.channel) {
            m_room_behind_home = false;
            return;
        }
        join_community_channel(context, choice.community, choice.channel);
        return;
    }
    if (choice.kind == communities::ChannelCallAction::BACK_TO_CALL) {
        m_room_behind_home = false;
        return;
    }
    m_screen = MainScreen::Communities;
}

// Builds the own card's content afresh from the settings, pictures and lists. The avatar and
// banner are pointers to textures that m_pictures owns, so use the view within the frame and do
// not keep it.
widgets::ProfileCardView App::own_card_view() const {
    const Stored& settings = m_store.current;
    widgets::ProfileCardView view;
    view.name = settings.name;
    if (!settings.handle.empty()) view.handle = settings.handle;
    view.avatar = m_pictures.avatar_texture ? &*m_pictures.avatar_texture : nullptr;
    if (m_pictures.banner_texture) view.banner = &*m_pictures.banner_texture;
    // The still banner is set first and stays when the animation has no frame to show; otherwise
    // the current frame replaces it.
    if (m_pictures.banner_animation && !m_pictures.banner_animation->frames.empty())
        if (const widgets::AnimatedFrame* frame = widgets::animated_frame_now(*m_pictures.banner_animation))
            view.banner = &frame->texture;
    view.card = wire::sanitize_card(wire::Card{settings.bio, settings.card_theme, std::nullopt});
    // One reading of the time serves both the decoration and the restriction below, so the two
    // cannot disagree at the moment a restriction ends.
    const auto now = std::chrono::system_clock::now();
    view.decor = own_visible_decor(settings, m_signed_lists.own_status, now);
    // Theme 0 takes the colours kept with the pictures. Higher themes are capped at 8, so a stored
    // 12 is drawn as 8.
    const avatar::CardColors colors =
        settings.card_theme != 0 ? avatar::card_colors(std::min<std::uint8_t>(settings.card_theme, 8), std::nullopt)
                                 : m_pictures.card_colors;
    view.colors = {from_packed(avatar::first_card_color(colors)), from_packed(avatar::second_card_color(colors))};
    // Decoration colours win over both theme and picture: bytes 0 to 2 are the first colour, 3 to
    // 5 the second.
    if (view.decor.colors) {
        const auto& c = *view.decor.colors;
        view.colors = {theme::Rgba{c[0], c[1], c[2], 255}, theme::Rgba{c[3], c[4], c[5], 255}};
    }
    // What friends see: the game being played, and Away for an idle user.
    if (m_activity.name) {
        view.activity = m_activity.name;
        if (m_activity.since) {
            const task::SteadyTime steady_now = m_runtime->clocks().steady->steady_now();
            // A start later than the present reading shows as zero, not as a negative time.
            view.activity_elapsed = steady_now > *m_activity.since ? steady_now - *m_activity.since
                                                                   : std::chrono::nanoseconds(0);
        }
    }
    view.show_dot = m_link.handle != nullptr;
    view.dot_colour = theme_color(availability_slot(shown_availability()));
    view.show_level = settings.levels.has_value() && !settings.levels_off;
    if (view.show_level) view.level = settings.levels->level;
    view.chips.push_back({std::nullopt, std::string(tr("You")), room_screen::ICON_PROFILE, theme_color(theme::Text2)});
    // A restriction in force takes the badge's place, so the two chips never show together. A worn
    // badge whose name is not in the signed list adds no chip.
    if (restriction_in_force(m_signed_lists.own_status, now)) {
        view.chips.push_back(
            {std::nullopt, std::string(tr("Restricted")), widgets::ICON_WARNING, theme_color(theme::Danger)});
    } else if (settings.badge_worn) {
        if (const documents::Badge* badge = documents::find_badge_by_name(m_signed_lists.badges, *settings.badge_worn)) {
            view.chips.push_back({*badge, badge->label, decor::badge_icon_glyph(badge->icon).data(),
                                  badges::badge_tint_color(badge->colour)});
        }
    }
    view.actions.push_back({std::string(tr("Edit profile")), room_screen::ICON_EDIT, true, true});
    view.bio_placeholder = std::string(tr("Write something about yourself in Settings → Profile."));
    return view;
}

// Ends the note being typed and puts its text into the current settings in memory; the caller must
// save. Without an edit, or with an edit that has no text, the stored note stays as it was.
void App::store_note_edit() {
    if (!m_social.note_edit) return;
    social::NoteEdit edit = std::move(*m_social.note_edit);
    m_social.note_edit.reset();
    if (edit.text) home::store_friend_note(m_store.current, edit.friend_id, std::move(*edit.text));
}

// Draws the own card, then the friend card, and carries out what they changed. Both only gather a
// wish to save and a request; the file is written and the call started at the end, after every
// change is in m_store.current.
void App::friend_card_panel(gui::GuiFrame& frame) {
    bool save = false;
    std::optional<social::RoomRequest> request;

    if (m_own_card_anchor) {
        const widgets::ProfileCardView view = own_card_view();
        // The card edits this copy; the settings take it only when the card reports a change.
        settings_store::Availability availability = m_store.current.availability;
        ImGui::PushID("propia");
        const DrawnCard drawn = floating_card(OWN_CARD_WINDOW, ImHashStr("tarjeta-propia"), view,
                                              {.availability = &availability}, *m_own_card_anchor, "tarjeta-propia");
        ImGui::PopID();
        if (drawn.outcome.status_changed) {
            m_store.current.availability = availability;
            // The next logic pass starts an exchange with every friend, so
            // that they see the new status without waiting for the cycle.
            m_social.last_exchange_cycle.reset();
            save = true;
        }
        if (!drawn.stays_open) m_own_card_anchor.reset();
        if (drawn.outcome.clicked) open_settings(settings_screen::SettingsSection::Profile);
    }

    if (m_card_target) {
        const social::UserId id = m_card_target->friend_id;
        std::optional<home::FriendCardContent> content =
            home::friend_card_content(m_social, m_store.current, id, !room_start_pending(), SteadyClock::now());
        if (!content) {
            // The friend left the list: nothing of the note is kept.
            m_card_target.reset();
            m_social.note_edit.reset();
        } else {
            // A note typed on another friend's card is kept for that friend.
            if (m_social.note_edit && m_social.note_edit->friend_id != id) {
                // Must come before the new card is drawn: a change typed there overwrites
                // note_edit, and the former friend's text would be gone.
                store_note_edit();
                save = true;
            }
            home::ShownVolumes volumes = home::shown_friend_volumes(m_store.current, id);
            std::string note = home::shown_friend_note(m_social, m_store.current, id);
            widgets::CardExtras extras;
            // Only a mutual friend's card gets the volume and the note; for others both pointers
            // stay unset.
            if (content->mutual) {
                extras.volume = &volumes.voice;
                extras.note = &note;
            }
            if (auto pictures = m_social.friend_pictures.find(id);
                pictures != m_social.friend_pictures.end() && pictures->second.banner &&
                !pictures->second.animated_requested) {
                // The flag makes this a single request for each pictures entry; without it the ID
                // would be inserted again in every frame the card is open.
                pictures->second.animated_requested = true;
                m_social.animated_banner_wanted.insert(id);
            }
            ImGui::PushOverrideID(ImHashData(id.data(), id.size(), ImGui::GetID("amigo")));
            const DrawnCard drawn = floating_card(FRIEND_CARD_WINDOW, ImHashData(id.data(), id.size()),
                                                  content->view, extras, m_card_target->anchor, "tarjeta-amigo");
            ImGui::PopID();
            // Only the voice volume is edited here; the screen volume is written back as read. No
            // save is asked for, so dragging does not write the file each frame: the change
            // reaches it with the next save, such as the one on closing the card.
            if (drawn.outcome.volume_changed) settings_store::set_friend_volume(m_store.current, id, volumes.voice, volumes.screen);
            // The note stays as typed until the card closes: typing writes nothing.
            if (drawn.outcome.note_changed) m_social.note_edit = social::NoteEdit{id, note};
            if (!drawn.stays_open) {
                m_card_target.reset();
                store_note_edit();
                save = true;
            }
            // A click on an action with no request behind it is ignored.
            if (drawn.outcome.clicked && *drawn.outcome.clicked < content->requests.size())
                request = std::move(content->requests[*drawn.outcome.clicked]);
        }
    }

    // The call start saves the settings itself when it goes ahead: one save.
    const bool call_saves = request && !text::trim_white_space(m_store.current.name).empty();
    // With a blank name start_call stops before its save, so a note or status changed in the same
    // frame is saved here instead. Nothing is written when the settings equal the saved ones, as
    // when a card is closed untouched.
    if (save && !call_saves && !settings_store::settings_eq(m_store.current, m_store.saved))
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    if (request) start_call(frame.context, std::move(*request));
}

}  // namespace tolvenar::shell
