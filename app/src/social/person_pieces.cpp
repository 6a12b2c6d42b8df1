/*
 * Turns the stored state of friends and communities into small display values and ImGui buttons.
 * The values are worked out from the state on each call and nothing is kept between calls. The
 * buttons draw at once and return the click as a `RoomRequest`, so starting a call or joining a
 * room is left to the caller. One shared helper decides what the join button looks like, which
 * keeps its measured width, its drawing and the request it yields in step. The community counts
 * prefer a live record over what was last found.
 */
#include "social/person_pieces.h"

#include "avatar/card_colors.h"
#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "social/friend_rows.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <vector>

namespace tolvenar::social {

namespace {

constexpr const char* ICON_ASK_TO_JOIN = icons::LOCK_SIMPLE;  // lock-simple: a private room
constexpr const char* PARTS_JOINER = "  \xc2\xb7  ";
constexpr std::uint8_t HIGHEST_CARD_THEME = 8;

// Reads the lowest byte as the first channel and drops the top byte: 0x00332211 becomes {0x11,
// 0x22, 0x33, 255}.
theme::Rgba opaque_rgba(std::uint32_t packed) {
    return {static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
            static_cast<std::uint8_t>(packed >> 16), 255};
}

std::pair<theme::Rgba, theme::Rgba> colour_pair(avatar::CardColors colors) {
    return {opaque_rgba(avatar::first_card_color(colors)), opaque_rgba(avatar::second_card_color(colors))};
}

// A friend's room that has an invitation to join with; an empty one is as
// good as none.
const std::string* joinable_invite(const std::optional<wire::FriendRoom>& room) {
    // The pointer leads into `room`, so it holds only as long as the caller's optional does.
    if (!room) return nullptr;
    const auto* open = std::get_if<wire::friend_room::Open>(&*room);
    return open && !open->invite.empty() ? &open->invite : nullptr;
}

// Each friend's buttons apart from the others'.
void push_friend_id(const UserId& id) { ImGui::PushOverrideID(ImHashData(id.data(), id.size(), ImGui::GetID("amigo"))); }

}  // namespace

// The parts come in a fixed order: room, status, activity. The text is never empty, because a
// friend with neither room nor activity gets the status even when it is "Online". The colour
// follows the availability even where the status word is left out: available in a room and playing
// Go gives "In a room  ·  Playing Go" in the online colour.
PresenceLabel presence_label(const pairing::FriendProfile& profile) {
    std::optional<std::string_view> room_text;
    if (profile.room) {
        // Open and Closed both read "In a room"; whether an invitation came along matters to the
        // join button, not to this text.
        room_text = std::holds_alternative<wire::friend_room::Private>(*profile.room) ? tr("In a private room")
                                                                                      : tr("In a room");
    }
    std::string_view status_text = tr("Online");
    theme::Slot colour = theme::Online;
    switch (profile.availability) {
    case wire::Availability::Away:
        status_text = tr("Away");
        colour = theme::Warning;
        break;
    case wire::Availability::DoNotDisturb:
        status_text = tr("Do not disturb");
        colour = theme::Danger;
        break;
    case wire::Availability::Available: break;
    }
    const bool available = profile.availability == wire::Availability::Available;
    std::vector<std::string> parts;
    // In a room, "Online" would add nothing, so the status is named only when it is Away or Do not
    // disturb.
    if (room_text) {
        parts.emplace_back(*room_text);
        if (!available) parts.emplace_back(status_text);
    } else if (!available || !profile.activity) {
        // Available with a game says only the game.
        parts.emplace_back(status_text);
    }
    if (profile.activity) parts.push_back(tr_format("Playing {game}", {{"game", *profile.activity}}));
    PresenceLabel label;
    label.colour = colour;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) label.text += PARTS_JOINER;
        label.text += parts[i];
    }
    return label;
}

// The texture stays owned by the social state; the pointer must not outlive that friend's picture
// entry.
const gui::Texture* peer_avatar_texture(const SocialState& social, const UserId& id) {
    const auto found = social.friend_pictures.find(id);
    if (found == social.friend_pictures.end() || !found->second.avatar) return nullptr;
    return &*found->second.avatar;
}

FriendLook friend_look(const SocialState& social, const UserId& id, const gui::Texture* avatar) {
    FriendLook look;
    look.avatar = avatar;
    look.decor = friend_decor(social, id);
    // The decoration's six bytes are two colours of three channels each, without alpha, so 255 is
    // added to both.
    if (look.decor.colors) {
        const auto& c = *look.decor.colors;
        look.colours = {theme::Rgba{c[0], c[1], c[2], 255}, theme::Rgba{c[3], c[4], c[5], 255}};
        return look;
    }
    // Theme 0 counts as no choice and falls through to the pictures. Themes above the last preset
    // are clamped, so 12 is drawn as 8.
    if (const auto card = social.friend_cards.find(id); card != social.friend_cards.end() && card->second.theme != 0) {
        look.colours = colour_pair(avatar::card_colors(std::min(card->second.theme, HIGHEST_CARD_THEME), std::nullopt));
        return look;
    }
    // An entry gives its colours even when it holds no avatar.
    if (const auto pictures = social.friend_pictures.find(id); pictures != social.friend_pictures.end()) {
        look.colours = colour_pair(pictures->second.card_colors);
        return look;
    }
    look.colours = colour_pair(avatar::DEFAULT_CARD_COLORS);
    return look;
}

std::optional<RoomRequest> call_friend_button(const SocialState& social, const UserId& id, bool offered,
                                              bool enabled) {
    // A stored profile is what stands for being online here, so the button goes as soon as the
    // profile is erased.
    if (!offered || !social.friend_profiles.contains(id)) return std::nullopt;
    push_friend_id(id);
    ImGui::BeginDisabled(!enabled);
    const bool clicked =
        widgets::styled_button("llamar", widgets::ICON_PHONE, tr("Call: it rings until they answer"), 1, 30).clicked;
    ImGui::EndDisabled();
    ImGui::PopID();
    // The second test keeps a disabled button from yielding a request, whatever the widget
    // reports. It comes after `EndDisabled` and `PopID`, so both ImGui stacks are balanced on
    // either way out.
    if (!clicked || !enabled) return std::nullopt;
    return room_request::CallFriend{id};
}

namespace {

// The Join, Ask to join or Asking… button for the room; none for no room or
// a room without an invitation.
std::optional<widgets::TextButton> join_or_ask_look(const SocialState& social, const UserId& id,
                                                    const std::optional<wire::FriendRoom>& room, bool enabled,
                                                    float height) {
    const std::string* invite = joinable_invite(room);
    const bool private_room = room && std::holds_alternative<wire::friend_room::Private>(*room);
    if (!invite && !private_room) return std::nullopt;
    // An entry in `asked_to_join` matters only for a private room. If the friend's room has since
    // become open, the button says Join again.
    const bool asked = private_room && social.asked_to_join.contains(id);
    widgets::TextButton button;
    button.height = height;
    button.font_size = 14;
    button.corner_radius = 10;
    if (invite) {
        button.text = std::string(tr("Join"));
        button.kind = 0;
        button.enabled = enabled;
    } else if (asked) {
        button.text = std::string(tr("Asking…"));
        button.kind = 1;
        button.enabled = false;
    } else {
        button.text = std::string(tr("Ask to join"));
        button.icon = ICON_ASK_TO_JOIN;
        button.kind = 1;
        button.enabled = enabled;
    }
    return button;
}

}  // namespace

std::optional<float> join_or_ask_width(const SocialState& social, const UserId& id,
                                       const std::optional<wire::FriendRoom>& room, float height) {
    // `enabled` changes neither text, icon nor height in the look, so true serves for measuring in
    // either state.
    const auto button = join_or_ask_look(social, id, room, true, height);
    if (!button) return std::nullopt;
    return widgets::text_button_width(*button);
}

std::optional<RoomRequest> join_or_ask_button(const SocialState& social, const UserId& id,
                                              const std::optional<wire::FriendRoom>& room, bool enabled,
                                              float height, bool full_width, float width) {
    auto button = join_or_ask_look(social, id, room, enabled, height);
    if (!button) return std::nullopt;
    if (full_width) button->min_width = width;
    push_friend_id(id);
    // Tests the look's own `enabled`, not the parameter: "Asking…" is disabled even when the
    // caller passes true.
    const bool clicked = widgets::text_button(*button).clicked && button->enabled;
    ImGui::PopID();
    if (!clicked) return std::nullopt;
    // Uses the same test as the look, so "Join" always yields the invitation. Without one, a
    // button was drawn only for a private room, which leaves asking.
    if (const std::string* invite = joinable_invite(room)) return room_request::OpenInvite{*invite};
    return room_request::AskToJoin{id};
}

// `count` is the total and includes the people named. It may lag behind the names, so it is never
// trusted to be at least their number.
std::string people_summary_text(std::span<const std::string> names, std::uint8_t count) {
    if (names.empty()) return tr_format("{count} people", {{"count", count}});
    if (names.size() == 1) {
        if (count < 2) return names[0];
        return tr_format("{a} and {more} more", {{"a", names[0]}, {"more", count - 1}});
    }
    // Held at 0 for counts below 2, which would otherwise go negative. Two names with a count of 5
    // give 3, hence "and 3 more".
    const int more = count >= 2 ? count - 2 : 0;
    // Three names known with fewer than three counted would say "and 0 more".
    if ((names.size() == 2 && count < 3) || more == 0)
        return tr_format("{a} and {b}", {{"a", names[0]}, {"b", names[1]}});
    return tr_format("{a}, {b} and {more} more", {{"a", names[0]}, {"b", names[1]}, {"more", more}});
}

// Sums over the channels in 64 bits; unread counts of 4, 0 and 11 give 15.
std::uint64_t community_unread_count(const communities::CommunityUiState& state,
                                     const communities::CommunityId& id) {
    const auto live = state.rooms.find(id);
    if (live == state.rooms.end()) return 0;
    std::uint64_t total = 0;
    for (const auto& [channel, unread] : live->second.store.unread) total += unread;
    return total;
}

std::optional<std::uint64_t> community_people_around(const communities::CommunityUiState& state,
                                                     const communities::CommunityId& id) {
    // An open room decides even when it has no members, giving 0. A live record without an open
    // room falls through to the channel room.
    if (const auto live = state.rooms.find(id); live != state.rooms.end() && live->second.room)
        return live->second.room->members.size();
    const auto own_room = state.channel_rooms.find({id, communities::CHANNEL_ROOM_NUMBER});
    // None means nobody has looked yet, which callers can tell apart from a known 0.
    if (own_room == state.channel_rooms.end()) return std::nullopt;
    const communities::ChannelRoomState& found = own_room->second.first;
    // This state carries no number, only that somebody is there, so it counts as one person.
    if (std::holds_alternative<communities::channel_room_state::Live>(found)) return 1;
    if (const auto* named = std::get_if<communities::channel_room_state::LiveWithNames>(&found)) return named->count;
    return 0;
}

}  // namespace tolvenar::social
