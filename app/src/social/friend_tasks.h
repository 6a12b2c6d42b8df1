// The friend link tasks: each sends one request to one friend's device over
// the link protocol, judges the one answer, sends one SocialEvent and asks
// for a frame. None retries; the pump or the user repeats them.
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "gui/gui_context.h"
#include "pairing/link_endpoint.h"
#include "secret/secure_bytes.h"
#include "settings_store/secret_text.h"
#include "social/social_state.h"
#include "task/channel.h"

namespace tolvenar::social {

using LinkHandlePtr = std::shared_ptr<pairing::LinkHandle>;

// A room's 64 key bytes: the room identity's secret key, then the room secret.
using RoomKeyBytes = SecretArray<64>;

// Friend request with the own name; RequestResult.
asio::awaitable<void> friend_request_task(task::Sender<SocialEvent> events, std::shared_ptr<gui::GuiContext> context,
                                          LinkHandlePtr link, UserId friend_id, bool notify);
// The current room's invite to a friend; InviteResult.
asio::awaitable<void> room_invite_task(task::Sender<SocialEvent> events, std::shared_ptr<gui::GuiContext> context,
                                       LinkHandlePtr link, std::string invite, std::string friend_name,
                                       UserId friend_id);
// Asks to join a friend's private room; KnockResult.
asio::awaitable<void> knock_task(task::Sender<SocialEvent> events, std::shared_ptr<gui::GuiContext> context,
                                 LinkHandlePtr link, std::string friend_name, UserId friend_id);
// Gives a permanent room to a friend; RoomGiftResult. The task's copy of
// the keys is zeroed once the exchange is over, whatever its outcome.
asio::awaitable<void> room_gift_task(task::Sender<SocialEvent> events, std::shared_ptr<gui::GuiContext> context,
                                     LinkHandlePtr link, std::string room_name, std::string friend_name,
                                     settings_store::SecretText room_keys, RoomKeyBytes key_bytes, bool is_private,
                                     UserId friend_id);
// A friend's avatar and banner; Pictures, each part kept only in its form.
asio::awaitable<void> banner_task(task::Sender<SocialEvent> events, std::shared_ptr<gui::GuiContext> context,
                                  LinkHandlePtr link, UserId friend_id, std::optional<Fingerprint> picture_digest);
// A friend's animated banner; AnimatedBanner, the GIF kept only in its form.
asio::awaitable<void> animated_picture_task(task::Sender<SocialEvent> events, std::shared_ptr<gui::GuiContext> context,
                                            LinkHandlePtr link, UserId friend_id,
                                            std::optional<Fingerprint> picture_digest);

// Tests only: called with the gift task's own key copy right after it is
// zeroed, so that a test can see it was. Unset in the program.
void set_gift_keys_released_hook(std::function<void(std::span<const std::uint8_t>)> hook);

}  // namespace tolvenar::social
