/*
 * Sends the own profile to one friend and turns the reply into a single event for the interface. A
 * series starts at the form that the remembered step allows and moves one form back each time the
 * friend is reached but does not answer, recording each such step in the link handle's table under
 * its mutex. Any reply ends the series, even one that yields no profile, and so does a failure to
 * reach the friend. The task then sends its event and asks for a repaint.
 */
#include "social/profile_exchange.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "pairing/link_requests.h"
#include "pairing/link_state.h"
#include "task/timer.h"

namespace tolvenar::social {
namespace {

wire::LinkMessage form_message(const pairing::FriendProfile& own, ProfileForm form) {
    const wire::Presence presence{own.availability, own.activity};
    switch (form) {
    case ProfileForm::Look: return wire::Profile5{own.name, own.room, presence, own.card, own.decor};
    case ProfileForm::Card: return wire::Profile4{own.name, own.room, presence, own.card};
    case ProfileForm::Presence: return wire::Profile3{own.name, own.room, presence};
    case ProfileForm::Room: return wire::Profile2{own.name, own.room};
    case ProfileForm::Invite: break;
    }
    // The oldest form can carry only an invitation, so a private or closed room goes out as no
    // room at all.
    std::optional<std::string> invite;
    if (const auto* open = own.room ? std::get_if<wire::friend_room::Open>(&*own.room) : nullptr) invite = open->invite;
    return wire::Profile1{own.name, std::move(invite)};
}

// Only a reply of exactly this form is read; a refusal or another form gives none.
template <class Form>
std::optional<pairing::FriendProfile> cleaned_as(const wire::LinkReply& reply) {
    const auto* answer = std::get_if<Form>(&reply);
    if (answer == nullptr) return std::nullopt;
    return pairing::friend_profile_from(*answer);
}

// Drops every step that has aged out, of any friend, and gives this
// friend's first form.
ProfileForm first_form(pairing::LinkHandle& link, const UserId& friend_id, task::SteadyTime now) {
    // The lock covers both the sweep and the lookup and is released on return, before the series
    // awaits anything.
    std::lock_guard lock(link.reachability_mutex);
    std::erase_if(link.reachability, [now](const auto& entry) { return now - entry.second.recorded >= FORM_STEP_LIFE; });
    const auto found = link.reachability.find(friend_id);
    // No step, or one just swept, means starting from the newest form. Step 1 gives 2, `Presence`.
    if (found == link.reachability.end()) return ProfileForm::Look;
    // A step names the newest form left unanswered; a bad one offers the last.
    const auto step = std::min<std::uint8_t>(found->second.outcome, static_cast<std::uint8_t>(ProfileForm::Room));
    return static_cast<ProfileForm>(step + 1);
}

// Must not be given `Invite`, which has no older form; the loop returns at `Invite` before it
// could step further.
ProfileForm older(ProfileForm form) { return static_cast<ProfileForm>(static_cast<std::uint8_t>(form) + 1); }

asio::awaitable<std::optional<pairing::FriendProfile>> exchange_series(std::shared_ptr<pairing::LinkHandle> link,
                                                                       const UserId& friend_id) {
    const task::Clocks clocks = co_await task::current_clocks();
    // Taken once, so every form in the series describes the same moment even if the own profile
    // changes meanwhile.
    const pairing::FriendProfile own = pairing::snapshot_link_profile(*link->state);
    for (ProfileForm form = first_form(*link, friend_id, clocks.steady->steady_now());; form = older(form)) {
        // Named first: g++ 12 destroys a temporary inside a co_await twice.
        wire::LinkMessage message = form_message(own, form);
        // There is nothing older to fall back to, so silence here ends the series and records no
        // step. The highest step written is therefore 3, for `Room`.
        if (form == ProfileForm::Invite) {
            auto answer = co_await pairing::link_exchange_bound(link, friend_id, std::move(message));
            if (!answer) co_return std::nullopt;
            co_return profile_from_answer(*answer, form);
        }
        auto outcome = co_await pairing::link_exchange(link, friend_id, std::move(message));
        // Not reached (no address, no connection, the 20 s gone): says
        // nothing of the friend's program, so nothing is remembered.
        if (!outcome) co_return std::nullopt;
        if (*outcome) co_return profile_from_answer(**outcome, form);
        // Reached and no answer: the friend's program may not know this form.
        pairing::set_friend_reachability(*link, friend_id, static_cast<std::uint8_t>(form),
                                         clocks.steady->steady_now());
    }
}

}  // namespace

std::optional<pairing::FriendProfile> profile_from_answer(const wire::LinkReply& reply, ProfileForm sent) {
    switch (sent) {
    case ProfileForm::Look: return cleaned_as<wire::Profile5>(reply);
    case ProfileForm::Card: return cleaned_as<wire::Profile4>(reply);
    case ProfileForm::Presence: return cleaned_as<wire::Profile3>(reply);
    case ProfileForm::Room: return cleaned_as<wire::Profile2>(reply);
    case ProfileForm::Invite: return cleaned_as<wire::Profile1>(reply);
    }
    return std::nullopt;
}

asio::awaitable<void> friend_exchange_task(task::Sender<SocialEvent> events, std::shared_ptr<pairing::LinkHandle> link,
                                           std::shared_ptr<gui::RepaintSink> gui, UserId friend_id) {
    // `friend_id` is a by-value parameter and lives in this coroutine's frame, so the reference
    // passed on stays valid across the awaits.
    std::optional<pairing::FriendProfile> profile = co_await exchange_series(std::move(link), friend_id);
    SocialEvent event = profile ? SocialEvent(social_event::ProfileAnnounced{std::move(*profile), friend_id})
                                : SocialEvent(social_event::ProfileGone{friend_id});
    // The application may be gone; then nobody needs the event.
    (void)events.try_send(std::move(event));
    // Comes after the send, so that the frame it wakes finds the event waiting.
    if (gui) gui->request_repaint_after(std::chrono::nanoseconds::zero());
}

}  // namespace tolvenar::social
