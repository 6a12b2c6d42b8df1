// What the home pieces share about one friend: the picture it is drawn with.
#pragma once

#include "gui/texture.h"
#include "social/social_state.h"

namespace tolvenar::home {

// The friend's avatar texture, none while its pictures have none.
inline const gui::Texture* friend_avatar(const social::SocialState& social, const social::UserId& id) {
    const auto found = social.friend_pictures.find(id);
    return found != social.friend_pictures.end() && found->second.avatar ? &*found->second.avatar : nullptr;
}

}  // namespace tolvenar::home
