/*
 * Applies the events of the friend links to the host's settings, social state and call slots, and
 * tells the user about them. handle_friend_event first drops certain kinds when their sender is
 * banned, then hands the event to the FriendEvents overload for its kind. The handlers return
 * nothing: they change the host in place, move the payload out of the event, and save the settings
 * themselves where they changed them. Most messages go through notice, which applies do not
 * disturb to the balloon. Replies and refusals are matched against what is still pending, so late
 * ones have no effect.
 */
#include "links/friend_events.h"

#include <algorithm>

#include "i18n/i18n.h"
#include "identity/user_id.h"
#include "social/friend_profiles.h"
#include "social/saved_rooms.h"
#include "text/text_rules.h"
#include "theme/theme_colors.h"
#include "widgets/icons.h"

namespace tolvenar::links {
namespace {

namespace ev = pairing::link_event;

struct Message {
    std::string text;
    bool good = true;
};

// True only for a sanction of kind Ban that is in force at `now`, in Unix seconds. Another kind of
// sanction, an expired ban or an id that from_bytes rejects lets the event through.
bool banned(LinkHost& host, const pairing::PeerId& peer, std::uint64_t now) {
    const auto id = identity::UserId::from_bytes(peer);
    if (!id) return false;
    const auto found = host.sanctions().find(*id);
    return found != host.sanctions().end() && found->second.kind == documents::SanctionKind::Ban &&
           documents::sanction_active(found->second, now);
}

bool do_not_disturb(LinkHost& host) {
    return host.settings().availability == settings_store::Availability::DoNotDisturb;
}

// One handler per event kind; each answers the message it raised, if any,
// and whether the settings changed.
class FriendEvents {
public:
    // Reads the steady clock once, so that the times one event stores agree, such as arrived and
    // next_ring of a call.
    explicit FriendEvents(LinkHost& host)
        : m_host(host), m_now(host.runtime().clocks().steady->steady_now()) {}

    // Needed although empty: std::visit compiles only when each event kind has a handler.
    void operator()(ev::DeviceLinked&) {}

    void operator()(ev::FriendStateChanged& event) {
        const bool balloon = event.state == pairing::FriendState::Received && m_host.settings().notify_friends;
        // Converted by number, so the two FriendState enums must keep the same values.
        const auto state = static_cast<settings_store::FriendState>(event.state);
        auto& friends = m_host.settings().friends;
        const auto known = std::find_if(friends.begin(), friends.end(),
                                        [&](const settings_store::Friend& f) { return f.id == event.peer; });
        if (known != friends.end()) {
            const bool was_mutual = known->state == settings_store::FriendState::Mutual;
            known->state = state;
            known->name = event.name;
            // Only the change to Mutual is announced; a repeated Mutual just refreshes the name.
            // The balloon flag is false here, as it is set for Received alone.
            if (state == settings_store::FriendState::Mutual && !was_mutual) {
                m_host.social().friend_list_dirty = true;
                notice(tr_format("{name} and you are now friends", {{"name", event.name}}), true, balloon);
            }
        } else {
            // A friend not yet listed is added in whatever state came, but only a received request
            // raises a notice.
            friends.push_back(settings_store::Friend{event.peer, event.name, state});
            if (state == settings_store::FriendState::Received) {
                m_host.social().friend_list_dirty = true;
                notice(tr_format("{name} wants to be your friend", {{"name", event.name}}), true, balloon);
            }
        }
        m_host.save_settings();
    }

    void operator()(ev::ProfileAnnounced& event) {
        // Must run before the profile is moved away below, since it reads the name from it.
        const bool renamed = social::update_friend_name(m_host.settings().friends, event.peer, event.profile->name);
        const std::uint64_t unix_now = unix_seconds();
        social::apply_friend_profile(m_host.social(), event.peer, std::move(*event.profile),
                                     social::ProfileTimes{m_now, unix_now}, m_host.status_key());
        if (renamed) m_host.save_settings();
    }

    void operator()(ev::InvitedToRoom& event) {
        social::SocialState& social = m_host.social();
        const bool balloon = m_host.settings().notify_invites;
        const auto knock = social.asked_to_join.find(event.peer);
        // An entry that holds a value is a knock that was sent, so this invite is the answer to
        // it: it goes to let_in_invite instead of the list of invites. An entry without a value is
        // dropped below and the invite is treated as an ordinary one.
        if (knock != social.asked_to_join.end() && knock->second) {
            social.asked_to_join.erase(knock);
            social.let_in_invite = std::move(event.invite);
            notice(tr_format("{name} let you in", {{"name", event.name}}), true, balloon);
            return;
        }
        if (knock != social.asked_to_join.end()) social.asked_to_join.erase(knock);
        // Keeps one invite per friend: the new one replaces the old and moves to the end with a
        // fresh time.
        std::erase_if(social.incoming_invites, [&](const social::IncomingInvite& i) { return i.friend_id == event.peer; });
        social.incoming_invites.push_back(social::IncomingInvite{event.name, std::move(event.invite), m_now, event.peer});
        notice(tr_format("{name} invites you to their room", {{"name", event.name}}), true, balloon);
    }

    void operator()(ev::Knocked& event) {
        social::SocialState& social = m_host.social();
        // A repeated knock replaces the friend's earlier one, but the notice is raised again.
        std::erase_if(social.incoming_knocks, [&](const social::IncomingKnock& k) { return k.friend_id == event.peer; });
        social.incoming_knocks.push_back(social::IncomingKnock{event.name, event.peer, m_now});
        notice(tr_format("{name} wants to join your room", {{"name", event.name}}), true, m_host.settings().notify_knocks);
    }

    void operator()(ev::KnockRefused& event) {
        social::SocialState& social = m_host.social();
        const auto knock = social.asked_to_join.find(event.peer);
        if (knock == social.asked_to_join.end()) return;
        // Read before the erase, which invalidates the iterator. A knock that was never sent is
        // forgotten without a message.
        const bool sent = knock->second.has_value();
        social.asked_to_join.erase(knock);
        if (sent) notice(tr_format("{name} didn't let you in", {{"name", event.name}}), false, false);
    }

    void operator()(ev::RoomGiven& event) {
        // Made while the key set still exists. The text serves both to find a room already saved
        // and to store a new one.
        settings_store::SecretText keys = keys_text(*event.keys);
        event.keys.reset();  // the key set goes with its zeroing storage
        std::string room = event.room_name;
        if (text::trim_white_space(room).empty()) room = tr_format("{name}'s room", {{"name", event.name}});
        auto& rooms = m_host.settings().rooms;
        // Rooms are the same when their keys are, whatever their names. A room already saved keeps
        // its name and origin and is only marked as a group.
        const auto same = std::find_if(rooms.begin(), rooms.end(),
                                       [&](const settings_store::SavedRoom& r) { return r.keys == keys; });
        if (same != rooms.end()) {
            same->group = true;
        } else {
            settings_store::SavedRoom saved;
            saved.name = room;
            saved.keys = std::move(keys);
            saved.from = event.name;
            saved.private_room = event.is_private;
            saved.group = true;
            rooms.push_back(std::move(saved));
        }
        notice(tr_format("{name} gave you the group room «{room}»: you can open it whenever you like",
                         {{"name", event.name}, {"room", room}}),
               true, false);
        m_host.save_settings();
    }

    void operator()(ev::IncomingCall& event) {
        std::optional<IncomingCall>& incoming = m_host.incoming_call();
        if (incoming && incoming->caller != event.peer) {
            // Busy with another caller: this one hears so at once, the user nothing.
            m_host.answer_call(event.peer, event.call, wire::CallReply::CannotTalk);
            return;
        }
        // Also reached when the same caller offers again: the new call id and invite replace the
        // old and the 50 s start over. With next_ring set to the arrival time, the first timer
        // pass rings at once.
        incoming = IncomingCall{event.name, event.peer, event.call, std::move(event.invite), m_now, m_now};
        notice(tr_format("{name} is calling you", {{"name", event.name}}), true, m_host.settings().notify_calls);
    }

    void operator()(ev::CallAnswered& event) {
        // GaveUp comes from a caller and concerns the incoming slot; the other replies concern the
        // call this user placed. In both cases peer and call id must match, so a reply to an
        // earlier call cannot end the current one.
        if (event.answer == wire::CallReply::GaveUp) {
            std::optional<IncomingCall>& incoming = m_host.incoming_call();
            if (!incoming || incoming->caller != event.peer || incoming->call != event.call) return;
            // Built before the reset, which destroys the caller's name.
            const std::string text = tr_format("Missed call from {name}", {{"name", incoming->caller_name}});
            incoming.reset();
            widgets::add_notice(m_host.notices(), widgets::Notice{text, widgets::NoticeClock::now(), widgets::ICON_MISSED_CALL,
                                                                  theme::theme_color(theme::DangerText)});
            widgets::push_toast(m_host.toasts(), widgets::ToastKind::Warning, text);
            return;
        }
        std::optional<DirectCall>& outgoing = m_host.call_state();
        if (!outgoing || outgoing->callee != event.peer || outgoing->call != event.call) return;
        // Taken out whole because the name and the room flag are needed after the slot is emptied.
        const DirectCall call = std::move(*outgoing);
        outgoing.reset();
        if (event.answer == wire::CallReply::Joining) {
            widgets::push_toast(m_host.toasts(), widgets::ToastKind::Short,
                                tr_format("{name} answered: they're joining", {{"name", call.callee_name}}));
            return;
        }
        // Left first, so that the toast shows on the screen that follows
        // rather than go with the room's.
        const RoomView room = m_host.room();
        // The room is left only if it was made for this call, the user is still in it and fewer
        // than two people are there; one that others have joined stays open.
        if (call.room_made_for_call && room.slot == RoomView::Slot::InRoom && room.facts.people < 2) m_host.leave_room();
        widgets::push_toast(m_host.toasts(), widgets::ToastKind::Warning,
                            tr_format("{name} can't talk right now", {{"name", call.callee_name}}));
    }

private:
    std::uint64_t unix_seconds() const {
        const auto since = m_host.runtime().clocks().wall->wall_now().time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
        // A clock set before 1970 gives 0; cast directly, -5 would become 18446744073709551611.
        return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
    }

    // The host identity's seed, then the room key, as 128 hexadecimal digits
    // written straight into zeroing storage.
    static settings_store::SecretText keys_text(const pairing::RoomKeySet& keys) {
        return social::saved_room_keys_text(keys.host_key.seed(), keys.room_key.bytes());
    }

    // Do not disturb suppresses only the balloon; the notice itself is pushed either way.
    void notice(std::string text, bool good, bool balloon) {
        m_host.push_notice(widgets::NoticeText{std::move(text), good}, balloon && !do_not_disturb(m_host));
    }

    LinkHost& m_host;
    task::SteadyTime m_now;
};

// Names the sender for the kinds that a ban blocks. The others give nullopt and are handled
// regardless, as would a new kind not listed here.
std::optional<pairing::PeerId> filtered_sender(const pairing::LinkEvent& event) {
    if (const auto* e = std::get_if<ev::FriendStateChanged>(&event)) return e->peer;
    if (const auto* e = std::get_if<ev::InvitedToRoom>(&event)) return e->peer;
    if (const auto* e = std::get_if<ev::Knocked>(&event)) return e->peer;
    if (const auto* e = std::get_if<ev::RoomGiven>(&event)) return e->peer;
    if (const auto* e = std::get_if<ev::IncomingCall>(&event)) return e->peer;
    return std::nullopt;
}

}  // namespace

// Takes the event by value because the handlers move from it; the ban is checked first, while it
// is still whole.
void handle_friend_event(LinkHost& host, pairing::LinkEvent event) {
    if (const auto sender = filtered_sender(event)) {
        const auto since = host.runtime().clocks().wall->wall_now().time_since_epoch();
        const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::seconds>(since).count()));
        if (banned(host, *sender, now)) return;
    }
    FriendEvents handler(host);
    std::visit(handler, event);
}

}  // namespace tolvenar::links
