// What the home pieces share about one friend: the picture it is drawn
// with, and a person button's request as the screens' host takes it.
#pragma once

#include "gui/texture.h"
#include "social/person_pieces.h"
#include "social/saved_rooms.h"
#include "social/social_state.h"

#include <utility>
#include <variant>

namespace tolvenar::home {

// The friend's avatar texture, none while its pictures have none.
inline const gui::Texture* friend_avatar(const social::SocialState& social, const social::UserId& id) {
    const auto found = social.friend_pictures.find(id);
    return found != social.friend_pictures.end() && found->second.avatar ? &*found->second.avatar : nullptr;
}

// FIXME: the person buttons hand a RoomRequest themselves once their
// change lands; until then their requests are translated here.
inline social::RoomRequest to_room_request(social::PersonRequest request) {
    return std::visit(
        [](auto&& r) -> social::RoomRequest {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, social::person_request::OpenInvite>)
                return social::room_request::OpenInvite{std::move(r.text)};
            else if constexpr (std::is_same_v<R, social::person_request::AskToJoin>)
                return social::room_request::AskToJoin{r.friend_id};
            else
                return social::room_request::CallFriend{r.friend_id};
        },
        std::move(request));
}

}  // namespace tolvenar::home
