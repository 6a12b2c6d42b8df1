// The friend tasks as the application starts them: each on the link tasks'
// set of the runtime, over the running link handle, reporting on the social
// event channel and waking the window when it is done.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "gui/gui_context.h"
#include "pairing/link_endpoint.h"
#include "social/social_pump.h"
#include "social/social_state.h"
#include "task/channel.h"
#include "task/runtime.h"

namespace tolvenar::social {

// The friend request to one friend; a failure with `notify` is told to the user.
void spawn_friend_task(const task::Sender<SocialEvent>& events, task::TaskSet& tasks,
                       const std::shared_ptr<gui::GuiContext>& context,
                       const std::shared_ptr<pairing::LinkHandle>& link, const UserId& friend_id, bool notify);

class LinkFriendTasks final : public FriendTasks {
public:
    LinkFriendTasks(task::Sender<SocialEvent> events, task::TaskSet& tasks, std::shared_ptr<gui::GuiContext> context,
                    std::shared_ptr<pairing::LinkHandle> link);

    void exchange_profiles(const UserId& friend_id) override;
    void send_request(const UserId& friend_id, bool notify) override;
    void fetch_pictures(const UserId& friend_id, std::optional<Fingerprint> digest) override;
    void fetch_animated_banner(const UserId& friend_id, std::optional<Fingerprint> digest) override;
    void check_handle(const UserId& friend_id, std::string handle) override;

private:
    task::Sender<SocialEvent> m_events;
    task::TaskSet& m_tasks;
    std::shared_ptr<gui::GuiContext> m_context;
    std::shared_ptr<pairing::LinkHandle> m_link;
};

}  // namespace tolvenar::social
