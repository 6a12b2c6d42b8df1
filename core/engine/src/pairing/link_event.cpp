/*
 * Turns each of the five wire profile forms into one cleaned FriendProfile. Every overload starts
 * in named(), which cleans the name and limits the room; the third form onward adds the presence,
 * the fourth the card and the fifth the look. What a form lacks stays at the defaults of
 * FriendProfile's own members.
 */
#include "pairing/link_event.h"

#include "wire/sanitize.h"

namespace tolvenar::pairing {
namespace {

FriendProfile named(const std::string& name, std::optional<wire::FriendRoom> room) {
    FriendProfile profile;
    profile.name = wire::profile_from_name(name).name;
    profile.room = limit_friend_room(std::move(room));
    return profile;
}

void take_presence(FriendProfile& profile, const wire::Presence& presence) {
    // Cleaning yields a separate copy, so its activity can be moved out while the received form
    // stays untouched.
    wire::Presence cleaned = wire::normalize_optional_line_text(presence);
    profile.availability = cleaned.availability;
    profile.activity = std::move(cleaned.activity);
}

}  // namespace

std::optional<wire::FriendRoom> limit_friend_room(std::optional<wire::FriendRoom> room) {
    return wire::sanitize_friend_room(std::move(room));
}

FriendProfile friend_profile_from(const wire::Profile1& form) {
    std::optional<wire::FriendRoom> room;
    // An absent invite leaves the room empty, meaning no room at all; a present one is still
    // limited in named(), like the rooms of later forms.
    if (form.invite) room = wire::FriendRoom(wire::friend_room::Open{*form.invite});
    return named(form.name, std::move(room));
}

FriendProfile friend_profile_from(const wire::Profile2& form) { return named(form.name, form.room); }

FriendProfile friend_profile_from(const wire::Profile3& form) {
    FriendProfile profile = named(form.name, form.room);
    take_presence(profile, form.presence);
    return profile;
}

FriendProfile friend_profile_from(const wire::Profile4& form) {
    FriendProfile profile = named(form.name, form.room);
    take_presence(profile, form.presence);
    profile.card = wire::sanitize_friend_card(form.card);
    return profile;
}

FriendProfile friend_profile_from(const wire::Profile5& form) {
    FriendProfile profile = named(form.name, form.room);
    take_presence(profile, form.presence);
    profile.card = wire::sanitize_friend_card(form.card);
    profile.decor = wire::sanitize_decor_announcement(form.look);
    return profile;
}

}  // namespace tolvenar::pairing
