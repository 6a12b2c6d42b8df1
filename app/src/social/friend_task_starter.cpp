/*
 * Starts friend work in the background: a call builds the coroutine, spawns it on the shared task
 * set and returns without a result, which comes later as an event. LinkFriendTasks keeps the event
 * sender, the window context and the link handle and passes on what a task needs; its friend
 * request goes through the free function, so both ways start the same task.
 */
#include "social/friend_task_starter.h"

#include "social/friend_lookup.h"
#include "social/friend_tasks.h"
#include "social/profile_exchange.h"

namespace tolvenar::social {

void spawn_friend_task(const task::Sender<SocialEvent>& events, task::TaskSet& tasks,
                       const std::shared_ptr<gui::GuiContext>& context,
                       const std::shared_ptr<pairing::LinkHandle>& link, const UserId& friend_id, bool notify) {
    // The coroutine takes its arguments by value, so the caller's references need not outlive this
    // call.
    tasks.spawn(friend_request_task(events, context, link, friend_id, notify));
}

// The task set is held by reference and must outlive this object.
LinkFriendTasks::LinkFriendTasks(task::Sender<SocialEvent> events, task::TaskSet& tasks,
                                 std::shared_ptr<gui::GuiContext> context, std::shared_ptr<pairing::LinkHandle> link)
    : m_events(std::move(events)), m_tasks(tasks), m_context(std::move(context)), m_link(std::move(link)) {}

void LinkFriendTasks::exchange_profiles(const UserId& friend_id) {
    m_tasks.spawn(friend_exchange_task(m_events, m_link, m_context, friend_id));
}

void LinkFriendTasks::send_request(const UserId& friend_id, bool notify) {
    spawn_friend_task(m_events, m_tasks, m_context, m_link, friend_id, notify);
}

void LinkFriendTasks::fetch_pictures(const UserId& friend_id, std::optional<Fingerprint> digest) {
    m_tasks.spawn(banner_task(m_events, m_context, m_link, friend_id, digest));
}

void LinkFriendTasks::fetch_animated_banner(const UserId& friend_id, std::optional<Fingerprint> digest) {
    m_tasks.spawn(animated_picture_task(m_events, m_context, m_link, friend_id, digest));
}

void LinkFriendTasks::check_handle(const UserId& friend_id, std::string handle) {
    m_tasks.spawn(friend_handle_task(m_events, m_context, std::move(handle), friend_id));
}

}  // namespace tolvenar::social
