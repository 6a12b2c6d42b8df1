// A friend's profile card as the home screens open it beside a row: what it
// shows of the friend, what its buttons ask for, where it floats, and the
// private note kept as typed while the card is open and stored once it
// closes, so that typing writes nothing.
#pragma once

#include "room_screen/member_card.h"
#include "settings_store/stored.h"
#include "social/saved_rooms.h"
#include "social/social_state.h"
#include "widgets/profile_card.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::home {

using social::UserId;
using room_screen::CardRect;

// Where a card was opened from: the clicked element, and the toolkit's
// frame of the click, which never closes the card it opened.
struct CardAnchor {
    CardRect rect;
    int opened_frame = 0;
};
struct CardTarget {
    UserId friend_id{};
    CardAnchor anchor;
};

inline constexpr std::size_t FRIEND_NOTE_MAX_CHARACTERS = 120;

struct FriendCardContent {
    widgets::ProfileCardView view;
    std::vector<std::optional<social::RoomRequest>> requests;  // one per action
    bool mutual = false;  // the volume and the note are lent
};
// None once the friend is no longer in the list. `now` dates the activity.
std::optional<FriendCardContent> friend_card_content(const social::SocialState& social,
                                                     const settings_store::Stored& settings, const UserId& id,
                                                     bool no_room_start, social::Instant now);

// The volumes as the card shows them: 1 without an entry or for a stored
// value that is not finite, else within 0..2.
struct ShownVolumes {
    float voice = 1, screen = 1;
};
ShownVolumes shown_friend_volumes(const settings_store::Stored& settings, const UserId& id);

// The note under edit when it is this friend's, else the stored one.
std::string shown_friend_note(const social::SocialState& social, const settings_store::Stored& settings,
                              const UserId& id);

// Stores an edited note: the friend's old note and the notes of people no
// longer friends go; the text cut to 120 characters is kept unless it is
// only white space or the friend has left the list.
void store_friend_note(settings_store::Stored& settings, const UserId& id, std::string text);

// The card's top-left corner in the drawable rectangle, beside the anchor.
ImVec2 friend_card_position(const CardRect& drawable, const CardRect& anchor, float height);

}  // namespace tolvenar::home
