// The profile exchange with one friend: the own profile goes out in the
// newest of five forms the friend is known to take, the friend's comes back
// in the same form, cleaned, as one social event.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "gui/gui_context.h"
#include "pairing/link_endpoint.h"
#include "pairing/link_event.h"
#include "social/social_state.h"
#include "task/channel.h"
#include "wire/link_message.h"

namespace tolvenar::social {

// The five forms, newest first; an older program takes only the older ones.
enum class ProfileForm : std::uint8_t {
    Look = 0,      // kind 14: the card and the decoration too
    Card = 1,      // kind 11: the card, handle and picture digest too
    Presence = 2,  // kind 8: the status and activity too
    Room = 3,      // kind 5: the name and the room
    Invite = 4,    // kind 3: the name and an invite text, with the binding
};

// How long a friend is offered only the forms it took last time; then the
// newest is tried again, in case its program was updated.
inline constexpr std::chrono::seconds FORM_STEP_LIFE{600};

// The form the friend's answer must come in for `sent`, cleaned; none for
// any other answer (a refusal among them).
std::optional<pairing::FriendProfile> profile_from_answer(const wire::LinkReply& reply, ProfileForm sent);

// One exchange series with the friend, then exactly one ProfileAnnounced or
// ProfileGone and one repaint. A friend that was reached and gave no answer
// is offered the next older form, and that is remembered; one that could not
// be reached at all is gone for now and nothing is remembered, so that it
// gets the newest form as soon as it is back.
asio::awaitable<void> friend_exchange_task(task::Sender<SocialEvent> events, std::shared_ptr<pairing::LinkHandle> link,
                                           std::shared_ptr<gui::RepaintSink> gui, UserId friend_id);

}  // namespace tolvenar::social
