/*
 * Draws the menu for another member of a call and carries out what was picked there or elsewhere.
 * What the menu needs from the room is worked out first and packed into one integer; drawing then
 * edits only the member's gains and returns an action. The dispatcher runs on that action and
 * reads watching, camera and friendship from the room state anew, so a menu drawn a moment earlier
 * does not decide them. One friendship lookup, joining this room's requests with the stored friend
 * list, serves both the menu row and the sending of requests.
 */
#include "room_screen/member_menu.h"
#include "widgets/test_marks.h"

#include "community/keys.h"
#include "i18n/i18n.h"
#include "room_screen/dialogs/report.h"
#include "room_screen/people_icons.h"
#include "room_screen/shared_operations.h"
#include "room_screen/stage/tiles.h"
#include "room_screen/watched_screens.h"
#include "widgets/icons.h"
#include "widgets/interaction.h"
#include "widgets/menu_item_row.h"

#include <imgui.h>

#include <algorithm>

namespace tolvenar::room_screen {

namespace {

using theme::theme_color;

constexpr float MENU_WIDTH = 240;

// A gain slider of the menu; a change goes to the engine at once.
void gain_row(RoomMemberView& member, RoomAudio* audio, const char* id, std::string_view label, float& gain,
              std::uint8_t kind, float width) {
    // The slider comes first in the condition because it has to be drawn in any case: with no
    // audio engine it still changes the gain, and only the command is left out.
    if (widgets::volume_slider_row(id, label, gain, width) && audio)
        audio->command(audio::SetGain{member.slot(), kind, gain});
}

}  // namespace

// Each value is widened to 64 bits before its shift; the friend state moves by 32, which a plain
// int could not hold. Watching, a camera and TheyAsked give 0x1 + 0x10000 + 0x100000000 =
// 0x100010001.
MemberMenuFlags pack_member_menu_flags(const MemberMenuFacts& facts) {
    return static_cast<MemberMenuFlags>(facts.watching) | static_cast<MemberMenuFlags>(facts.hosting) << 8 |
           static_cast<MemberMenuFlags>(facts.camera) << 16 |
           static_cast<MemberMenuFlags>(facts.may_remove_from_community) << 24 |
           static_cast<MemberMenuFlags>(facts.friend_button) << 32;
}

// The cast to one byte drops the higher ones. A friend byte above 3 is cut to 3, so the result is
// one of the four named states and the menu's switch has a row for it.
MemberMenuFacts unpack_member_menu_flags(MemberMenuFlags flags) {
    auto byte = [&](int i) { return static_cast<std::uint8_t>(flags >> (8 * i)); };
    MemberMenuFacts facts;
    facts.watching = byte(0) != 0;
    facts.hosting = byte(1) != 0;
    facts.camera = byte(2) != 0;
    facts.may_remove_from_community = byte(3) != 0;
    facts.friend_button = static_cast<FriendButtonState>(std::min<std::uint8_t>(byte(4), 3));
    return facts;
}

bool may_remove_from_community(const RoomScreenState& state, std::uint16_t slot) {
    if (!state.community || slot == own_slot(state)) return false;
    // Removal works on the verified key, which the dispatcher takes from this same map, so an
    // unverified member can't be offered for it.
    const auto verified = state.verified_members.find(slot);
    if (verified == state.verified_members.end() || verified->second.founder) return false;
    const RoomCommunity& community = *state.community;
    // Answered before the moderator check: the owner may remove moderators too.
    if (community.viewer_is_owner) return true;
    return community.viewer_can_remove && !community::marks_contain_member(community.moderators, verified->second.key);
}

MemberMenuFlags member_menu_flags(const RoomScreenState& state, std::uint16_t slot) {
    MemberMenuFacts facts;
    facts.watching = is_watched(state, slot);
    facts.hosting = hosting(state);
    facts.camera = member_camera_frame(state, slot) != nullptr;
    facts.may_remove_from_community = may_remove_from_community(state, slot);
    facts.friend_button = member_friend_button_state(state, slot);
    return pack_member_menu_flags(facts);
}

MemberAction member_menu_ui(RoomMemberView& member, RoomAudio* audio, MemberMenuFlags packed) {
    const MemberMenuFacts flags = unpack_member_menu_flags(packed);
    // Popped at the end of the function, so a return added in between would leave the id stack
    // unbalanced.
    ImGui::PushID("menu-miembro");
    // ImGui adds the vertical item spacing after an item, so the height leaves it out: with a
    // spacing of 3 the dummy is 1 high and the next item starts 4 down.
    ImGui::Dummy(ImVec2(MENU_WIDTH, 4 - ImGui::GetStyle().ItemSpacing.y));

    // The volumes, inset 10 at the sides and 2 above and below.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
    const float inset = 10, width = MENU_WIDTH - 2 * inset;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + inset);
    // The group keeps its later lines at the inset x; without it ImGui would put every line after
    // the first back at the window's left edge.
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(width, 2 - 4));
    gain_row(member, audio, "voz", tr("Volume"), member.voice_gain, GAIN_VOICE, width);
    if (member.share && member.share->audio)
        gain_row(member, audio, "pantalla", tr("Sound of their screen"), member.screen_gain, GAIN_SCREEN, width);
    if (member.music) gain_row(member, audio, "musica", tr("Their music"), member.music_gain, GAIN_MUSIC, width);
    ImGui::Dummy(ImVec2(width, 2 - 4));
    ImGui::EndGroup();
    // Popped before the next dummy, which has to subtract the caller's spacing and not the 4 set
    // for the sliders.
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(MENU_WIDTH, 4 - ImGui::GetStyle().ItemSpacing.y));

    // The actions; of several clicks in one frame the last wins.
    MemberAction picked = MemberAction::None;
    auto row = [&](const char* glyph, std::string_view label, theme::Slot color, MemberAction action,
                   bool enabled = true) {
        if (widgets::menu_item_row(glyph, label, color, enabled)) picked = action;
    };
    row(ICON_PROFILE, tr("View profile"), theme::Text, MemberAction::OpenCard);
    widgets::mark_item("menu-ver-perfil", "");
    if (member.share) {
        // Both labels return the same action; whether it starts or stops watching is settled by
        // the dispatcher when it runs.
        if (flags.watching) row(ICON_STOP_WATCHING, tr("Stop watching their screen"), theme::Text, MemberAction::ToggleWatch);
        else row(ICON_WATCH, tr("Watch their screen"), theme::Text, MemberAction::ToggleWatch);
    }
    if (flags.camera) row(ICON_ENLARGE, tr("Enlarge their camera"), theme::Text, MemberAction::EnlargeCamera);
    // Asking and accepting share one action, which send_friend_request_to_member tells apart. The
    // other two states only inform: their rows are disabled and carry None.
    switch (flags.friend_button) {
    case FriendButtonState::CanAsk:
        row(widgets::ICON_USER_PLUS, tr("Send friend request"), theme::Text, MemberAction::FriendRequest);
        widgets::mark_item("menu-amistad", "");
        break;
    case FriendButtonState::TheyAsked:
        row(ICON_ACCEPT_FRIEND, tr("Accept friend request"), theme::Accent, MemberAction::FriendRequest);
        break;
    case FriendButtonState::RequestSent:
        row(ICON_REQUEST_SENT, tr("Friend request sent"), theme::Text3, MemberAction::None, false);
        break;
    case FriendButtonState::Friends:
        row(ICON_ACCEPT_FRIEND, tr("You are friends"), theme::Text3, MemberAction::None, false);
        break;
    }
    // Drawing on the window's draw list does not move the cursor, so the dummy after it reserves 1
    // for the line and 4 below.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + MENU_WIDTH, at.y),
                                        widgets::draw_color(theme_color(theme::Line)), 1);
    ImGui::Dummy(ImVec2(MENU_WIDTH, 1 + 4 - ImGui::GetStyle().ItemSpacing.y));
    row(ICON_REPORT, tr("Report"), theme::Danger, MemberAction::Report);
    if (flags.hosting) row(ICON_REMOVE_FROM_ROOM, tr("Remove from the room"), theme::Danger, MemberAction::RemoveFromRoom);
    if (flags.may_remove_from_community)
        row(ICON_REMOVE_FROM_COMMUNITY, tr("Remove from the community"), theme::Danger,
            MemberAction::RemoveFromCommunity);
    ImGui::PopID();
    return picked;
}

void apply_member_action(RoomScreenState& state, gui::GuiContext& context, std::uint16_t slot, MemberAction action) {
    (void)context;
    switch (action) {
    case MemberAction::OpenCard: {
        MemberCardRequest card;
        card.slot = slot;
        // The press that picked the action lies outside the new card. The frame number lets the
        // closing rule spare the card in the frame it opened.
        card.frame = static_cast<std::uint64_t>(ImGui::GetFrameCount());
        if (auto found = state.row_rects.find(slot); found != state.row_rects.end()) {
            card.min_x = found->second.min_x;
            card.min_y = found->second.min_y;
            card.max_x = found->second.max_x;
            card.max_y = found->second.max_y;
        } else {
            // Without a row the anchor is a single point, the middle of the viewport: (500, 350)
            // on a screen of 1000 by 700.
            const ImGuiViewport* viewport = ImGui::GetMainViewport();
            card.min_x = card.max_x = viewport->Pos.x + viewport->Size.x / 2;
            card.min_y = card.max_y = viewport->Pos.y + viewport->Size.y / 2;
        }
        state.member_card = card;
        break;
    }
    case MemberAction::ToggleWatch:
        if (is_watched(state, slot)) stop_watching_screen(state, slot);
        else watch_screen(state, slot);
        break;
    case MemberAction::EnlargeCamera:
        // The picture may have gone since the menu was drawn; the stage then keeps its focus.
        if (member_camera_frame(state, slot)) {
            state.stage_focus = StageFocus::camera(slot);
            state.focus_activity_at.reset();
        }
        break;
    case MemberAction::FriendRequest: send_friend_request_to_member(state, slot); break;
    case MemberAction::Report: {
        std::string name = member_display_name(state.members, slot);
        // While the user watches the member's screen the report is about that screen, otherwise
        // about the profile.
        if (is_watched(state, slot)) open_report_dialog(state, slot, std::move(name), ReportScreen{});
        else open_report_dialog(state, slot, std::move(name), ReportProfile{});
        break;
    }
    case MemberAction::RemoveFromRoom: send_to_host(state, wire::guest::Kick{slot}); break;
    case MemberAction::RemoveFromCommunity: {
        const auto verified = state.verified_members.find(slot);
        if (verified == state.verified_members.end()) break;
        // The removal runs on the next logic pass and can still fail: the
        // notice that it worked comes from there.
        state.community_removals.push_back(verified->second.key);
        // Only a hosting user also puts the member out of the room; a moderator who is a guest
        // just queues the removal.
        if (hosting(state)) send_to_host(state, wire::guest::Kick{slot});
        break;
    }
    case MemberAction::None: break;
    }
}

std::optional<std::pair<UserId, settings_store::FriendState>> member_friend_identity(const RoomScreenState& state,
                                                                               std::uint16_t slot) {
    const auto recognised = state.recognized_friends.find(slot);
    if (recognised == state.recognized_friends.end()) return std::nullopt;
    const auto known = state.friend_states.find(recognised->second);
    if (known == state.friend_states.end()) return std::nullopt;
    return std::pair{recognised->second, known->second};
}

// The first match wins, from Friends down to CanAsk. If both sides have asked, the result is
// TheyAsked, so a press accepts. An ignored identity matches nothing and ends as CanAsk.
FriendButtonState member_friend_button_state(const RoomScreenState& state, std::uint16_t slot) {
    const auto identity = member_friend_identity(state, slot);
    const auto is = [&](settings_store::FriendState s) { return identity && identity->second == s; };
    if (state.befriended.contains(slot) || is(settings_store::FriendState::Mutual)) return FriendButtonState::Friends;
    const bool asked = std::any_of(state.room_friend_requests.begin(), state.room_friend_requests.end(),
                                   [&](const RoomFriendRequest& r) { return r.slot == slot; });
    if (asked || is(settings_store::FriendState::Received)) return FriendButtonState::TheyAsked;
    if (state.friend_requests_sent.contains(slot) || is(settings_store::FriendState::Sent))
        return FriendButtonState::RequestSent;
    return FriendButtonState::CanAsk;
}

void send_friend_request_to_member(RoomScreenState& state, std::uint16_t slot) {
    const FriendButtonState button = member_friend_button_state(state, slot);
    if (!state.own_identity || button == FriendButtonState::RequestSent || button == FriendButtonState::Friends) return;
    // The user's own device never counts as an old host. A guest whose call has no session does,
    // since there is no version to read.
    const bool old_host = state.call && !hosting(state.call) &&
                          !(state.call->session && state.call->session->host_minor_ge_4());
    // This return comes before any state changes, so a request waiting from the member stays and
    // can be accepted later.
    if (!state.call || old_host) {
        push_room_toast(state, widgets::ToastKind::Warning,
                        std::string(tr("The host's Tolvenar is older and can't pass friend requests on yet. Use "
                                       "your friend link instead.")));
        return;
    }
    send_to_host(state, wire::guest::FriendRequest{slot, wire::DeviceId{*state.own_identity}});

    std::optional<UserId> device;
    // A request made in this room goes before one stored earlier. Its device is copied out before
    // the erase, which invalidates the iterator.
    const auto pending = std::find_if(state.room_friend_requests.begin(), state.room_friend_requests.end(),
                                      [&](const RoomFriendRequest& r) { return r.slot == slot; });
    if (pending != state.room_friend_requests.end()) {
        device = pending->device;
        state.room_friend_requests.erase(pending);
    } else if (const auto identity = member_friend_identity(state, slot);
               identity && identity->second == settings_store::FriendState::Received) {
        device = identity->first;
    }
    const std::string name = member_display_name(state.members, slot);
    // A device is known just when the member asked first, so this press completes the friendship.
    // Adding the slot to befriended makes the button read Friends at once, whatever the stored
    // state still says.
    if (device) {
        state.befriended.insert(slot);
        state.friend_events.push_back(FriendEvent{FriendEventKind::NowFriends, *device, name});
        push_room_toast(state, widgets::ToastKind::Short, tr_format("{name} and you are now friends", {{"name", name}}));
    } else {
        state.friend_requests_sent.insert(slot);
        push_room_toast(state, widgets::ToastKind::Short, tr_format("Friend request sent to {name}", {{"name", name}}));
    }
}

}  // namespace tolvenar::room_screen
