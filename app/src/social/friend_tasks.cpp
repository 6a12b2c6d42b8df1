/*
 * Asks a friend's device for something and turns the outcome into one SocialEvent. A task builds
 * its request, awaits the link exchange and maps success, refusal, a wrong kind of reply and
 * silence onto one result type, so the receiver needs no separate error path. Names and pictures
 * that come from the friend are cleaned before they enter the event. Beyond the link and channel
 * handed to them, the tasks share just the gift hook, which a mutex guards.
 */
#include "social/friend_tasks.h"

#include <mutex>
#include <utility>
#include <variant>

#include "pairing/link_requests.h"
#include "text/text_rules.h"
#include "wire/link_message.h"
#include "wire/sanitize.h"

namespace tolvenar::social {
namespace {

namespace lk = wire::link;

// The mutex covers both replacing the hook and calling it, since the gift task may run on another
// thread than the one that sets it.
struct GiftHook {
    std::mutex mutex;
    std::function<void(std::span<const std::uint8_t>)> hook;
};

GiftHook& gift_hook() {
    static GiftHook hook;
    return hook;
}

// The one event of a task, then the frame that applies it. A closed channel
// (the App is gone) drops the event.
void report_task_event(task::Sender<SocialEvent>& events, const std::shared_ptr<gui::GuiContext>& context,
                       SocialEvent event) {
    (void)events.try_send(std::move(event));
    // Comes after the send, so that the frame finds the event already in the channel. Without a
    // context the event is still sent.
    if (context) context->request_repaint();
}

// Reads the name as it is when the request is built. The link and its state must not be null.
std::string own_link_name(const LinkHandlePtr& link) { return pairing::snapshot_link_profile(*link->state).name; }

// Only the Delivered reply counts; a failure or another reply does not.
bool was_delivered(const Result<wire::LinkReply, CoreError>& reply) {
    return reply.has_value() && std::holds_alternative<lk::Delivered>(*reply);
}

}  // namespace

void set_gift_keys_released_hook(std::function<void(std::span<const std::uint8_t>)> hook) {
    // The gift task calls the hook under this same lock. Once this function has returned, no call
    // of the old hook is still running; a hook that called this function itself would deadlock.
    std::lock_guard lock(gift_hook().mutex);
    gift_hook().hook = std::move(hook);
}

asio::awaitable<void> friend_request_task(task::Sender<SocialEvent> events, std::shared_ptr<gui::GuiContext> context,
                                          LinkHandlePtr link, UserId friend_id, bool notify) {
    wire::LinkMessage request(lk::AskFriend{own_link_name(link)});
    auto reply = co_await pairing::link_exchange_bound(link, friend_id, std::move(request));
    // Failed is the starting value, so a failed exchange and a reply of another kind need no
    // branch of their own.
    social_event::RequestResult result{social_event::Failed{}, friend_id, notify};
    if (reply) {
        // The name goes into the stored friend list: no line breaks, no long names.
        if (const auto* answer = std::get_if<lk::FriendAnswer>(&*reply))
            result.outcome = social_event::Answered{wire::profile_from_name(answer->name).name, answer->mutual};
    }
    report_task_event(events, context, std::move(result));
}

asio::awaitable<void> room_invite_task(task::Sender<SocialEvent> events, std::shared_ptr<gui::GuiContext> context,
                                       LinkHandlePtr link, std::string invite, std::string friend_name,
                                       UserId friend_id) {
    // The reply is judged inside send_room_invite_link: a refusal or another kind of reply also
    // comes back without a value.
    auto sent = co_await pairing::send_room_invite_link(friend_id, std::move(invite), link);
    report_task_event(events, context, social_event::InviteResult{std::move(friend_name), sent.has_value()});
}

asio::awaitable<void> knock_task(task::Sender<SocialEvent> events, std::shared_ptr<gui::GuiContext> context,
                                 LinkHandlePtr link, std::string friend_name, UserId friend_id) {
    wire::LinkMessage request(lk::Knock{own_link_name(link)});
    auto reply = co_await pairing::link_exchange_bound(link, friend_id, std::move(request));
    report_task_event(events, context,
                      social_event::KnockResult{std::move(friend_name), was_delivered(reply), friend_id});
}

asio::awaitable<void> room_gift_task(task::Sender<SocialEvent> events, std::shared_ptr<gui::GuiContext> context,
                                     LinkHandlePtr link, std::string room_name, std::string friend_name,
                                     settings_store::SecretText room_keys, RoomKeyBytes key_bytes, bool is_private,
                                     UserId friend_id) {
    bool given = false;
    {
        // The request's own copy is zeroing storage, released with the request.
        wire::LinkMessage request(lk::GiftRoom{own_link_name(link), text::normalize_line_text_c(room_name),
                                               SecureBytes(key_bytes.bytes()), is_private});
        auto reply = co_await pairing::link_exchange(link, friend_id, std::move(request));
        // Both layers need a check before the reply is read: the exchange can fail, or succeed and
        // still hold no reply.
        given = reply.has_value() && reply->has_value() && std::holds_alternative<lk::Delivered>(**reply);
    }
    // Must follow the block, because the request copies its keys from here. A failed exchange
    // comes back as a value, not as an early exit, so it reaches this line too.
    secure_zero(key_bytes.data(), key_bytes.size());
    {
        std::lock_guard lock(gift_hook().mutex);
        if (gift_hook().hook) gift_hook().hook(key_bytes.bytes());
    }
    // The event carries the room name as the caller gave it, not the form cleaned for the request,
    // and hands the key text on.
    report_task_event(events, context,
                      social_event::RoomGiftResult{std::move(friend_name), std::move(room_keys), std::move(room_name),
                                                   given, friend_id});
}

asio::awaitable<void> banner_task(task::Sender<SocialEvent> events, std::shared_ptr<gui::GuiContext> context,
                                  LinkHandlePtr link, UserId friend_id, std::optional<Fingerprint> picture_digest) {
    // Named first: g++ 12 destroys a temporary inside a co_await twice.
    wire::LinkMessage request(lk::AskPictures{});
    auto reply = co_await pairing::link_exchange(link, friend_id, std::move(request));
    // The digest plays no part in the request or in judging the reply; it goes back unchanged
    // beside the result.
    social_event::Pictures result{social_event::Failed{}, friend_id, picture_digest};
    if (reply && *reply) {
        if (auto* pictures = std::get_if<lk::Pictures>(&**reply)) {
            // The two parts are judged apart, so a rejected avatar does not cost the banner.
            // Fetched with both parts empty still means that the friend answered, unlike Failed.
            wire::DevicePictures kept =
                wire::sanitize_device_pictures({std::move(pictures->avatar), std::move(pictures->banner)});
            result.outcome = social_event::Fetched{std::move(kept.avatar), std::move(kept.banner)};
        }
    }
    report_task_event(events, context, std::move(result));
}

asio::awaitable<void> animated_picture_task(task::Sender<SocialEvent> events, std::shared_ptr<gui::GuiContext> context,
                                            LinkHandlePtr link, UserId friend_id,
                                            std::optional<Fingerprint> picture_digest) {
    wire::LinkMessage request(lk::AskAnimatedPicture{});
    auto reply = co_await pairing::link_exchange(link, friend_id, std::move(request));
    // Stays empty for a failed exchange, another kind of reply, a missing GIF and one that the
    // sanitizer rejects; the event does not tell these apart.
    std::optional<wire::Bytes> gif;
    if (reply && *reply)
        if (auto* animated = std::get_if<lk::AnimatedPicture>(&**reply))
            gif = wire::sanitize_animated_picture(std::move(animated->gif));
    report_task_event(events, context, social_event::AnimatedBanner{std::move(gif), friend_id, picture_digest});
}

}  // namespace tolvenar::social
