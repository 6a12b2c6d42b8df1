// Resolving an "@" name to a friend's id through the web service's name
// directory, and the two tasks that report a lookup as a SocialEvent: one
// for a name the user typed, one to check the name a friend announces.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

#include "gui/gui_context.h"
#include "social/social_state.h"
#include "task/channel.h"

namespace tolvenar::social {

// The id the directory gives for the name, or the English text of the
// CoreError that stopped the lookup. One request at most; none for a name
// that breaks the name rule or an unusable page address.
asio::awaitable<LookupOutcome> friend_lookup_task(std::string handle);

// FriendFound with the handle as given, for the Friends screen's search.
asio::awaitable<void> friend_found_task(task::Sender<SocialEvent> events, std::string handle,
                                        std::shared_ptr<gui::GuiContext> context);
// HandleResult with the announced handle and the friend's id; the pump
// decides whether the id found is the friend's.
asio::awaitable<void> friend_handle_task(task::Sender<SocialEvent> events, std::shared_ptr<gui::GuiContext> context,
                                         std::string handle, UserId friend_id);

}  // namespace tolvenar::social
