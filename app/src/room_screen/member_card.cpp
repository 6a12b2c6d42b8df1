/*
 * Shows a room member's profile card beside the place it was asked from. On every frame the
 * content is rebuilt from the room state, positioned using the height the card had when last
 * drawn, and drawn in an undecorated ImGui window. Buttons are drawn from one list and acted on
 * through a parallel list of codes, joined by index. The open card is the request in
 * state.member_card, and resetting that closes it. Placement and the closing rule are functions of
 * their arguments alone, apart from the ImGui input gathered for them.
 */
#include "room_screen/member_card.h"

#include "badges/badge_images.h"
#include "avatar/animations.h"
#include "decor/catalogue.h"
#include "decor/painters.h"
#include "i18n/i18n.h"
#include "room_screen/chat/member_tags.h"
#include "room_screen/member_menu.h"
#include "room_screen/people_icons.h"
#include "room_screen/shared_operations.h"
#include "room_screen/stage/tiles.h"
#include "room_screen/watched_screens.h"
#include "widgets/icons.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::room_screen {

namespace {

using theme::theme_color;
using widgets::CardAction;
using widgets::CardChip;

constexpr const char* CARD_WINDOW = "##tarjeta-miembro";
constexpr float SHADOW_ROOM = 40;  // the window reaches past the card for its shadow

// Unpacks from the lowest byte upwards: 0xFF332211 becomes {0x11, 0x22, 0x33, 0xFF}.
theme::Rgba from_packed(std::uint32_t rgba) {
    return {static_cast<std::uint8_t>(rgba), static_cast<std::uint8_t>(rgba >> 8),
            static_cast<std::uint8_t>(rgba >> 16), static_cast<std::uint8_t>(rgba >> 24)};
}

CardChip badge_chip(const documents::Badge& badge) {
    return {badge, badge.label, decor::badge_icon_glyph(badge.icon).data(), badges::badge_tint_color(badge.colour)};
}

CardChip text_chip(std::string_view label, const char* icon, theme::Rgba colour) {
    return {std::nullopt, std::string(label), icon, colour};
}

CardChip restricted_chip() { return text_chip(tr("Restricted"), widgets::ICON_WARNING, theme_color(theme::Danger)); }

// Hashes the slot with the name as seed, giving each member a separate key for the height kept in
// the window's storage.
ImGuiID card_id(std::uint16_t slot) { return ImHashData(&slot, sizeof slot, ImHashStr("tarjeta-miembro")); }

// Rounds to the nearest 1/32 of a unit: 10.02 * 32 = 320.64 rounds to 321, giving 10.03125.
float snap(float x) { return std::round(x * 32) / 32; }

// The height the member's card had when last drawn.
float remembered_height(ImGuiID id) {
    // The window does not exist until its first Begin, and a member not yet drawn has no stored
    // height. Both cases fall back to the first height.
    if (ImGuiWindow* window = ImGui::FindWindowByName(CARD_WINDOW))
        return window->StateStorage.GetFloat(id, MEMBER_CARD_FIRST_HEIGHT);
    return MEMBER_CARD_FIRST_HEIGHT;
}

// The minimum edges belong to the rectangle and the maximum edges do not, so two rectangles that
// touch never both contain a point.
bool inside(const CardRect& r, ImVec2 p) { return p.x >= r.min_x && p.x < r.max_x && p.y >= r.min_y && p.y < r.max_y; }

void carry_out(RoomScreenState& state, gui::GuiContext& context, std::uint16_t slot, CardButton button) {
    switch (button) {
    case CardButton::ToggleWatch: apply_member_action(state, context, slot, MemberAction::ToggleWatch); break;
    case CardButton::EnlargeCamera: apply_member_action(state, context, slot, MemberAction::EnlargeCamera); break;
    case CardButton::Friend: send_friend_request_to_member(state, slot); break;
    // Just raises a flag in the room state; nothing is opened from here.
    case CardButton::EditProfile: state.settings_request = true; break;
    case CardButton::Report: apply_member_action(state, context, slot, MemberAction::Report); break;
    }
}

}  // namespace

// Returns nothing once the slot is no longer among the members, which makes the caller close the
// card. The state is not const because a decoded banner animation is cached in the member's
// record.
std::optional<MemberCardContent> member_card_content(RoomScreenState& state, std::uint16_t slot) {
    const auto found = state.members.find(slot);
    if (found == state.members.end()) return std::nullopt;
    RoomMemberView& member = found->second;
    const bool own = slot == own_slot(state);
    const bool host = slot == state.host_slot;
    MemberCardContent content;
    widgets::ProfileCardView& view = content.view;

    // Who they are.
    if (own) {
        // A restriction takes the place of the badge, so the two are never shown together; the
        // same holds for other members below.
        if (std::holds_alternative<RestrictedMark>(state.own_name_badge)) view.chips.push_back(restricted_chip());
        else if (const auto* badge = std::get_if<documents::Badge>(&state.own_name_badge))
            view.chips.push_back(badge_chip(*badge));
    } else if (const auto proof = state.member_badges.find(slot); proof != state.member_badges.end()) {
        if (proof->second.sanction) view.chips.push_back(restricted_chip());
        else if (proof->second.badge) view.chips.push_back(badge_chip(*proof->second.badge));
    }
    const FriendButtonState friend_button = member_friend_button_state(state, slot);
    if (own) view.chips.push_back(text_chip(tr("You"), ICON_PROFILE, theme_color(theme::Text2)));
    if (host) view.chips.push_back(text_chip(tr("Host"), ICON_HOST, theme_color(theme::Warning)));
    if (!own && friend_button == FriendButtonState::Friends)
        view.chips.push_back(text_chip(tr("Friend"), ICON_ACCEPT_FRIEND, theme_color(theme::Accent)));

    // What they are doing. A 15-frames-a-second share is a camera stream.
    const bool sharing = member.share && member.share->fps != 15;
    const bool camera = member_camera_frame(state, slot) != nullptr || (own && state.own_camera.has_value());
    // Someone both deafened and muted gets just the deafened chip.
    if (member.deafened) view.chips.push_back(text_chip(tr("Deafened"), ICON_DEAFENED, theme_color(theme::Danger)));
    else if (member.muted) view.chips.push_back(text_chip(tr("Muted"), ICON_MUTED, theme_color(theme::Danger)));
    if (sharing) view.chips.push_back(text_chip(tr("Sharing screen"), ICON_SHARING, theme_color(theme::Accent)));
    if (camera) view.chips.push_back(text_chip(tr("Camera on"), ICON_CAMERA_ON, theme_color(theme::Accent)));

    // The buttons.
    auto button = [&](std::string_view label, const char* glyph, bool primary, bool enabled, CardButton code) {
        view.actions.push_back(CardAction{std::string(label), glyph, primary, enabled});
        content.buttons.push_back(code);
    };
    if (own) {
        button(tr("Edit profile"), ICON_EDIT, true, true, CardButton::EditProfile);
    } else {
        bool first_primary = false;
        // Sharing wins over the camera for the button: a member with both shows both chips but is
        // offered only the screen.
        if (sharing) {
            button(is_watched(state, slot) ? tr("Stop watching their screen") : tr("Watch their screen"), ICON_WATCHING,
                   true, true, CardButton::ToggleWatch);
            first_primary = true;
        } else if (camera) {
            button(tr("Enlarge their camera"), ICON_ENLARGE, true, true, CardButton::EnlargeCamera);
            first_primary = true;
        }
        switch (friend_button) {
        case FriendButtonState::CanAsk:
            // Highlighted only when no watch or enlarge button already is. Accepting a request,
            // below, is highlighted regardless.
            button(tr("Send friend request"), widgets::ICON_USER_PLUS, !first_primary, true, CardButton::Friend);
            break;
        case FriendButtonState::TheyAsked:
            button(tr("Accept friend request"), ICON_ACCEPT_FRIEND, true, true, CardButton::Friend);
            break;
        case FriendButtonState::RequestSent:
            // Disabled, so it serves as a status. It still needs a code to keep the two lists
            // aligned.
            button(tr("Friend request sent"), ICON_REQUEST_SENT, false, false, CardButton::Friend);
            break;
        case FriendButtonState::Friends: break;
        }
        button(tr("Report"), ICON_REPORT, false, true, CardButton::Report);
        content.volume = true;
    }

    // The profile.
    if (!member.banner_gif_frames && member.banner_gif()) {
        // A banner that fails to decode stays out: no frames, the still banner.
        member.banner_gif_frames =
            avatar::banner_gif_animation("banner-gif-" + std::to_string(slot), *member.banner_gif())
                .value_or(widgets::AnimatedImage{});
    }
    // The view points at textures held by the member's record, here and for the avatar, so the
    // content must be used in the same frame and not stored. A current animation frame replaces
    // the still banner below.
    view.banner = member.banner_texture() ? &*member.banner_texture() : nullptr;
    if (member.banner_gif_frames)
        if (const widgets::AnimatedFrame* frame = widgets::animated_frame_now(*member.banner_gif_frames))
            view.banner = &frame->texture;
    view.name = member.name();
    view.card.bio = member.card_bio();
    view.avatar = member.avatar() ? &*member.avatar() : nullptr;
    view.decor = member_decor(state, slot);
    if (view.decor.colors) {
        // Two RGB triples, to which full opacity is added: bytes 0 to 2 are the first colour and 3
        // to 5 the second.
        const auto& c = *view.decor.colors;
        view.colors = {theme::Rgba{c[0], c[1], c[2], 255}, theme::Rgba{c[3], c[4], c[5], 255}};
    } else {
        view.colors = {from_packed(avatar::first_card_color(member.card_colors())),
                                from_packed(avatar::second_card_color(member.card_colors()))};
    }
    std::optional<std::uint32_t> level = own ? state.own_level : std::nullopt;
    if (!own)
        if (const auto known = state.member_levels.find(slot); known != state.member_levels.end()) level = known->second;
    // An unknown level hides the display; the 0 below is then a mere filler.
    view.show_level = level.has_value();
    view.level = level.value_or(0);
    // Takes two lookups: the slot leads to the recognised friend, and that friend to the note. A
    // missing or empty note adds no line.
    if (const auto recognised = state.recognized_friends.find(slot); !own && recognised != state.recognized_friends.end())
        if (const auto note = state.friend_notes.find(recognised->second); note != state.friend_notes.end())
            if (!note->second.empty()) view.lines.push_back({note->second, ICON_NOTE, theme_color(theme::Text3)});
    if (own) view.bio_placeholder = std::string(tr("Write something about yourself in Settings → Profile."));
    return content;
}

ImVec2 member_card_position(const CardRect& screen, const CardRect& anchor, float height) {
    const float width = screen.max_x - screen.min_x, screen_height = screen.max_y - screen.min_y;
    // On a narrow screen the card ignores the anchor and is centred. With a height of 600, a card
    // of 400 starts 100 down; one of 580 would start at 10 and is held at 16.
    if (width < 680)
        return ImVec2((screen.min_x + screen.max_x) / 2 - MEMBER_CARD_WIDTH / 2,
                      screen.min_y + std::max(16.f, (screen_height - height) / 2));
    // The right side is taken if the card, a gap of 10 and a margin of 8 fit there; otherwise the
    // left is preferred.
    const bool room_right = screen.max_x - 8 >= anchor.max_x + 10 + MEMBER_CARD_WIDTH;
    const float preferred = room_right ? anchor.max_x + 10 : anchor.min_x - 10 - MEMBER_CARD_WIDTH;
    // The inner max keeps the upper bound from falling below the lower one, for which std::clamp
    // is undefined.
    const float x = std::clamp(preferred, screen.min_x + 8, std::max(screen.min_x + 8, screen.max_x - 8 - MEMBER_CARD_WIDTH));
    // Lines the top up with the anchor, moving up if the bottom would come too close to the edge.
    // For a screen from 0 to 720, an anchor at 500 and a height of 400, y is min(500, 312) = 312.
    // The outer max comes last, so a card that is too tall keeps its top visible.
    const float y = std::max(screen.min_y + 8, std::min(anchor.min_y, screen.max_y - 8 - height));
    return ImVec2(x, y);
}

// The order of the tests is the rule. A clicked button closes the card even with a popup open,
// while an open popup shields it from Escape and outside presses. The press that opened the card
// cannot close it in that same frame, but Escape can.
bool member_card_stays_open(const CardCloseInputs& in) {
    if (in.button_clicked) return false;
    if (in.popup_open) return true;
    if (in.escape) return false;
    return in.opened_this_frame || !in.press_outside;
}

CardCloseInputs card_close_inputs(bool button_clicked, const CardRect& card, const CardRect& anchor,
                                  bool opened_this_frame) {
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    bool pressed = false;
    for (int button = 0; button < ImGuiMouseButton_COUNT; ++button) pressed = pressed || ImGui::IsMouseClicked(button);
    CardCloseInputs inputs;
    inputs.button_clicked = button_clicked;
    // Counts popups anywhere in the ImGui context, not just ones opened from the card.
    inputs.popup_open = GImGui->OpenPopupStack.Size > 0;
    // With repeat off, holding Escape counts as a single press.
    inputs.escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    inputs.opened_this_frame = opened_this_frame;
    // A press on the anchor is not outside, so this rule leaves the card open when the place it
    // came from is pressed again.
    inputs.press_outside = pressed && !inside(card, pointer) && !inside(anchor, pointer);
    return inputs;
}

void room_member_card_ui(RoomScreenState& state, gui::GuiContext& context) {
    if (!state.member_card) return;
    const std::uint16_t slot = state.member_card->slot;
    std::optional<MemberCardContent> content = member_card_content(state, slot);
    if (!content) {
        state.member_card.reset();
        return;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const CardRect screen{snap(viewport->WorkPos.x), snap(viewport->WorkPos.y),
                          snap(viewport->WorkPos.x + viewport->WorkSize.x), snap(viewport->WorkPos.y + viewport->WorkSize.y)};
    const MemberCardRequest& request = *state.member_card;
    const CardRect anchor{request.min_x, request.min_y, request.max_x, request.max_y};
    const ImGuiID id = card_id(slot);
    // The height is known only after drawing, so placement uses the stored one. A card whose
    // content changes height is placed by its new height on the next frame.
    const float height = remembered_height(id);
    const ImVec2 at = member_card_position(screen, anchor, height);

    // The window starts SHADOW_ROOM above and left of the card, and equal padding brings the
    // content back to `at`. The shadow thus has room inside the window's clip area.
    ImGui::SetNextWindowPos(ImVec2(at.x - SHADOW_ROOM, at.y - SHADOW_ROOM));
    ImGui::SetNextWindowSize(ImVec2(MEMBER_CARD_WIDTH + 2 + 2 * SHADOW_ROOM, height + 2 * SHADOW_ROOM));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(SHADOW_ROOM, SHADOW_ROOM));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin(CARD_WINDOW, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoScrollbar);
    // Begin has already taken the padding and border, so they are dropped here to keep them from
    // affecting anything drawn inside.
    ImGui::PopStyleVar(2);
    // Repeated every frame, so a window raised meanwhile does not stay above the card.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    // The content was found for this slot earlier in the same call, so at() finds the member.
    RoomMemberView& member = state.members.at(slot);
    ImGui::PushID(static_cast<int>(slot));
    ImGui::SetCursorScreenPos(at);
    const widgets::CardOutcome outcome =
        widgets::show_profile_card(content->view, {.volume = content->volume ? &member.voice_gain : nullptr}, true,
                                   decor::profile_card_painters());
    ImGui::PopID();
    // Must come before End, while the card's window is current, since remembered_height looks in
    // that window's storage.
    ImGui::GetCurrentWindow()->StateStorage.SetFloat(id, outcome.max.y - outcome.min.y);
    ImGui::End();

    const CardRect card{outcome.min.x, outcome.min.y, outcome.max.x, outcome.max.y};
    const CardCloseInputs inputs =
        card_close_inputs(outcome.clicked.has_value(), card, anchor,
                          static_cast<std::uint64_t>(ImGui::GetFrameCount()) == state.member_card->frame);

    // voice_gain already holds the new value here, so the audio side is sent what the slider
    // shows.
    if (outcome.volume_changed) audio_command(state, audio::SetGain{slot, GAIN_VOICE, member.voice_gain});
    // This reset ends the request that `request` refers to, so what follows uses the copied slot
    // and the local content.
    if (!member_card_stays_open(inputs)) state.member_card.reset();
    // Runs last, after the card has closed, since a clicked button always closes it. The clicked
    // index selects the code stored alongside the drawn action.
    if (outcome.clicked) carry_out(state, context, slot, content->buttons[*outcome.clicked]);
}

}  // namespace tolvenar::room_screen
