/*
 * Turns the stored friend list and the live social state into what a friend's card shows.
 * friend_card_content() finds the friend in the settings first, then adds chips, buttons and looks
 * from the social maps, where a missing profile means offline. Volumes and notes are read from the
 * settings, a note under edit coming before the stored one, and only store_friend_note() changes
 * anything. The view can point at a banner texture held in the social state, so it must not be
 * used after those pictures change.
 */
#include "home/friend_card.h"

#include "gui/icon_table.h"
#include "home/person_requests.h"
#include "i18n/i18n.h"
#include "room_screen/people_icons.h"
#include "social/person_pieces.h"
#include "text/text_rules.h"
#include "widgets/icons.h"
#include "widgets/text_field.h"

#include <algorithm>
#include <cmath>

namespace tolvenar::home {

namespace {

using theme::theme_color;
using widgets::CardAction;
using widgets::CardChip;

constexpr const char* ICON_OFFLINE = icons::WIFI_SLASH;  // wifi-slash: not connected
constexpr const char* ICON_STATUS = icons::CIRCLE;       // circle: online, away, do not disturb
constexpr const char* ICON_IN_ROOM = icons::DOOR_OPEN;   // door-open: in a room, private or not
constexpr const char* ICON_JOIN_ROOM = icons::SIGN_IN;   // sign-in: join their room

CardChip chip(std::string_view label, const char* icon, theme::Slot colour) {
    return {std::nullopt, std::string(label), icon, theme_color(colour)};
}

// The finite test comes first because std::clamp would hand NaN back. So 3.5 shows as 2 and -1 as
// 0, while infinity shows as 1, not 2.
float shown_volume(float stored) { return std::isfinite(stored) ? std::clamp(stored, 0.f, 2.f) : 1.f; }

}  // namespace

std::optional<FriendCardContent> friend_card_content(const social::SocialState& social,
                                                     const settings_store::Stored& settings, const UserId& id,
                                                     bool no_room_start, social::Instant now) {
    const auto entry = std::find_if(settings.friends.begin(), settings.friends.end(),
                                    [&](const settings_store::Friend& f) { return f.id == id; });
    // Tested before the social maps are read, so a profile still held there for someone off the
    // list makes no card.
    if (entry == settings.friends.end()) return std::nullopt;
    using settings_store::FriendState;
    FriendCardContent content;
    content.mutual = entry->state == FriendState::Mutual;
    widgets::ProfileCardView& view = content.view;
    switch (entry->state) {
    case FriendState::Mutual: view.chips.push_back(chip(tr("Friend"), room_screen::ICON_ACCEPT_FRIEND, theme::Accent)); break;
    case FriendState::Sent: view.chips.push_back(chip(tr("Request sent"), room_screen::ICON_REQUEST_SENT, theme::Warning)); break;
    case FriendState::Received:
        view.chips.push_back(chip(tr("Wants to be your friend"), widgets::ICON_USER_PLUS, theme::Accent));
        break;
    case FriendState::Ignored: break;
    }

    const auto received = social.friend_profiles.find(id);
    const pairing::FriendProfile* profile = received != social.friend_profiles.end() ? &received->second.profile : nullptr;
    view.show_dot = true;
    view.dot_colour = theme_color(theme::Text3);
    // Without a profile there are no buttons, not even Call, and the dot stays grey. Only a mutual
    // friend also gets the Offline chip.
    if (!profile) {
        if (content.mutual) view.chips.push_back(chip(tr("Offline"), ICON_OFFLINE, theme::Text3));
    } else {
        theme::Slot status = theme::Online;
        std::string_view status_text = tr("Online");
        if (profile->availability == wire::Availability::Away) {
            status = theme::Warning;
            status_text = tr("Away");
        } else if (profile->availability == wire::Availability::DoNotDisturb) {
            status = theme::Danger;
            status_text = tr("Do not disturb");
        }
        view.chips.push_back(chip(status_text, ICON_STATUS, status));
        view.dot_colour = theme_color(status);
        const bool private_room = profile->room && std::holds_alternative<wire::friend_room::Private>(*profile->room);
        if (profile->room)
            view.chips.push_back(chip(private_room ? tr("In a private room") : tr("In a room"), ICON_IN_ROOM,
                                      theme::Text2));
        view.activity = profile->activity;
        // The time is shown only if it was recorded for the activity the profile names now; a time
        // left from an earlier activity would give the new one a wrong age.
        if (profile->activity)
            if (const auto since = social.activity_since.find(id);
                since != social.activity_since.end() && since->second.activity == *profile->activity)
                view.activity_elapsed = now - since->second.since;

        // The buttons; only the first is filled.
        const auto button = [&](std::string_view label, const char* icon, bool enabled,
                                std::optional<social::RoomRequest> request) {
            // empty() is read before the button is added, so only the first button is filled. The
            // request is pushed in the same call to keep both lists in step: request i belongs to
            // action i, and a button that asks for nothing still takes a place with nullopt.
            view.actions.push_back(CardAction{std::string(label), icon, view.actions.empty(), enabled});
            content.requests.push_back(std::move(request));
        };
        const auto* open = profile->room ? std::get_if<wire::friend_room::Open>(&*profile->room) : nullptr;
        // An open room with an empty invitation gets no room button, just like a closed one: it is
        // not private either, so only Call can follow.
        if (open && !open->invite.empty()) {
            button(tr("Join their room"), ICON_JOIN_ROOM, no_room_start, social::room_request::OpenInvite{open->invite});
        } else if (private_room) {
            // Being in the map is enough, whatever time it holds. The button stays disabled even
            // when a room start is possible.
            if (social.asked_to_join.contains(id))
                button(tr("Asking…"), room_screen::ICON_REQUEST_SENT, false, std::nullopt);
            else
                button(tr("Ask to join"), room_screen::ICON_LOCK, no_room_start, social::room_request::AskToJoin{id});
        }
        if (content.mutual) button(tr("Call"), widgets::ICON_PHONE, no_room_start, social::room_request::CallFriend{id});
    }

    view.name = entry->name;
    if (const auto handle = social.verified_handles.find(id); handle != social.verified_handles.end())
        view.handle = handle->second;
    if (const auto card = social.friend_cards.find(id); card != social.friend_cards.end()) view.card = card->second;
    const social::FriendLook look = social::friend_look(social, id, friend_avatar(social, id));
    view.decor = look.decor;
    view.colors = look.colours;
    view.avatar = look.avatar;
    if (const auto pictures = social.friend_pictures.find(id); pictures != social.friend_pictures.end()) {
        if (pictures->second.banner) view.banner = &*pictures->second.banner;
        // The animation's current frame takes the place of the still banner set above; without
        // frames, or without a current one, the still banner remains.
        if (pictures->second.animation && !pictures->second.animation->frames.empty())
            if (const widgets::AnimatedFrame* frame = widgets::animated_frame_now(*pictures->second.animation))
                view.banner = &frame->texture;
    }
    return content;
}

// The first entry for the friend wins. Only the returned values are brought into range; the
// settings keep what was stored.
ShownVolumes shown_friend_volumes(const settings_store::Stored& settings, const UserId& id) {
    for (const settings_store::FriendVolume& v : settings.friend_volumes)
        if (v.id == id) return {shown_volume(v.voice), shown_volume(v.screen)};
    return {};
}

std::string shown_friend_note(const social::SocialState& social, const settings_store::Stored& settings,
                              const UserId& id) {
    // An edit that has no text yet falls through to the stored note, but a text emptied by the
    // user counts and shows as empty.
    if (social.note_edit && social.note_edit->friend_id == id && social.note_edit->text) return *social.note_edit->text;
    for (const settings_store::FriendNote& note : settings.friend_notes)
        if (note.id == id) return note.text;
    return {};
}

void store_friend_note(settings_store::Stored& settings, const UserId& id, std::string text) {
    const auto is_friend = [&](const UserId& who) {
        return std::any_of(settings.friends.begin(), settings.friends.end(),
                           [&](const settings_store::Friend& f) { return f.id == who; });
    };
    // The old note goes before the new text is judged, so storing a blank text removes the note.
    // Being listed in any state counts as a friend here, a request only sent included.
    std::erase_if(settings.friend_notes,
                  [&](const settings_store::FriendNote& note) { return note.id == id || !is_friend(note.id); });
    // Cut before the blank test: 120 spaces followed by a word leave only spaces, and no note is
    // stored. Trimming serves the test alone; the kept text has its outer spaces.
    widgets::cut_to_characters(text, FRIEND_NOTE_MAX_CHARACTERS);
    if (!text::trim_white_space(text).empty() && is_friend(id))
        settings.friend_notes.push_back({id, std::move(text)});
}

// Shares the placement of the room screen's member card, so a change there moves this card too.
ImVec2 friend_card_position(const CardRect& drawable, const CardRect& anchor, float height) {
    return room_screen::member_card_position(drawable, anchor, height);
}

}  // namespace tolvenar::home
