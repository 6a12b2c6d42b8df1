/*
 * Runs the social side of a frame on the shared social state. A pump first starts what the link
 * should do, then drains the event queue, where results arrive, and last drops what has grown too
 * old. For pictures and handle checks, sets of IDs in flight join the first two steps: starting a
 * task adds the ID and its result takes it out, so a friend is not asked for twice at a time.
 * Changes to the stored settings made while draining are reported in the result, not saved here.
 */
#include "social/social_pump.h"

#include <algorithm>

#include "avatar/animations.h"
#include "avatar/card_colors.h"
#include "encoding/zbase32.h"
#include "i18n/i18n.h"
#include "social/friend_profiles.h"

namespace tolvenar::social {
namespace {

namespace se = social_event;
using settings_store::FriendState;

// Four bytes for each of 96 x 96 pixels, 36,864 in all; an avatar of another size is treated as
// none.
constexpr std::size_t FRIEND_AVATAR_BYTES = 96 * 96 * 4;

// No copy yet counts as a mismatch, so the table is sent the first time. The whole list is
// compared, not a flag, so a change is caught wherever in the program it was made.
bool link_copy_matches(const SocialState& social, const settings_store::Stored& settings) {
    return social.link_copy && social.link_copy->share_room_with_friends == settings.share_room_with_friends &&
           social.link_copy->friends == settings.friends;
}

// An instant in the future is no age at all.
bool aged(Instant at, Instant now, std::chrono::seconds limit) { return at <= now && now - at >= limit; }

settings_store::Friend* find_friend(settings_store::Stored& settings, const UserId& id) {
    const auto found = std::find_if(settings.friends.begin(), settings.friends.end(),
                                    [&](const settings_store::Friend& f) { return f.id == id; });
    return found == settings.friends.end() ? nullptr : &*found;
}

// Builds the pictures from scratch, so nothing of an earlier fetch, its animation included,
// carries over. A banner that does not decode or an avatar of the wrong size counts as absent, and
// the rest is still made.
FriendPictures fetched_pictures(const UserId& id, const se::Fetched& fetched,
                                const std::optional<Fingerprint>& digest) {
    const std::string id_text = encoding::zbase32_encode(id);
    std::optional<gui::Picture> banner;
    if (fetched.banner) {
        auto decoded = avatar::decode_banner_jpeg(*fetched.banner);
        if (!decoded.is_error()) banner = decoded.release_value();
    }
    const bool has_avatar = fetched.avatar && fetched.avatar->size() == FRIEND_AVATAR_BYTES;
    // The banner decides the card's colours, and the avatar is used only without one. The span
    // borrows from banner or fetched, which both outlive the call to card_colors.
    std::optional<std::span<const std::uint8_t>> colour_source;
    if (banner) colour_source = std::span<const std::uint8_t>(banner->rgba);
    else if (has_avatar) colour_source = std::span<const std::uint8_t>(*fetched.avatar);

    FriendPictures pictures;
    pictures.card_colors = avatar::card_colors(0, colour_source);
    if (has_avatar)
        pictures.avatar = gui::Texture::from_picture(gui::Picture{96, 96, *fetched.avatar}, gui::TextureWrap::Clamp,
                                                     "amigo-" + id_text);
    if (banner)
        pictures.banner = gui::Texture::from_picture(*banner, gui::TextureWrap::Clamp, "banner-amigo-" + id_text);
    pictures.fetched_for = digest;
    return pictures;
}

// One frame's drain: each event in arrival order.
class EventDrain {
public:
    EventDrain(SocialState& social, const SocialPumpContext& context, settings_store::Stored& settings, Instant now)
        : m_social(social), m_context(context), m_settings(settings), m_now(now) {}

    SocialPumpResult take_result() { return std::move(m_result); }

    void operator()(se::ProfileAnnounced& event) {
        renamed(event.friend_id, event.profile.name);
        // The profile gets two times: the steady m_now and the wall clock's seconds since the
        // epoch. A wall clock set before the epoch gives a negative count, which becomes 0 and not
        // a huge unsigned number.
        const auto since = m_context.clocks.wall->wall_now().time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
        apply_friend_profile(m_social, event.friend_id, std::move(event.profile),
                             ProfileTimes{m_now, seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds)},
                             m_context.status_key);
    }

    void operator()(se::ProfileGone& event) { m_social.friend_profiles.erase(event.friend_id); }

    void operator()(se::RequestResult& event) {
        // The request is no longer under way whatever came of it, so this goes ahead of the
        // returns below.
        std::erase(m_social.sending_requests, event.friend_id);
        if (const auto* answered = std::get_if<se::Answered>(&event.outcome)) {
            renamed(event.friend_id, answered->name);
            if (!answered->now_friends) return;
            // A friend removed meanwhile stays removed.
            settings_store::Friend* entry = find_friend(m_settings, event.friend_id);
            if (!entry) return;
            if (entry->state != FriendState::Mutual) {
                entry->state = FriendState::Mutual;
                changed();
            }
            // Makes the exchange cycle due, so the new friend's profile need not wait for it.
            // Tasks start before the drain, so this takes effect in the next pump that has a link.
            m_social.last_exchange_cycle.reset();
            return;
        }
        if (event.notify)
            notice(std::string(tr("They're not connected now: the request will reach them when they are.")), false);
    }

    void operator()(se::InviteResult& event) {
        if (event.delivered) notice(tr_format("Invite sent to {name}", {{"name", event.friend_name}}), true);
        else notice(tr_format("{name} could not be invited: they're not connected", {{"name", event.friend_name}}), false);
    }

    // An entry in asked_to_join without a time is a knock still on its way. Delivery gives it the
    // time from which expire counts; a knock that was not delivered is forgotten at once.
    void operator()(se::KnockResult& event) {
        const auto knock = m_social.asked_to_join.find(event.friend_id);
        if (event.delivered) {
            // The knock reached the friend: from now on it waits its time.
            if (knock != m_social.asked_to_join.end() && !knock->second) knock->second = m_now;
            return;
        }
        if (knock != m_social.asked_to_join.end()) m_social.asked_to_join.erase(knock);
        notice(tr_format("{name} could not get your request: they're not in a private room now",
                         {{"name", event.friend_name}}),
               false);
    }

    void operator()(se::HandleResult& event) {
        m_social.handle_checks_in_flight.erase(event.friend_id);
        const auto* found = std::get_if<LookupFound>(&event.outcome);
        // The handle counts as verified only if it leads to this very ID. If it leads to another
        // one, or the lookup failed, an earlier verification is withdrawn as well.
        if (found && found->id == event.friend_id) m_social.verified_handles[event.friend_id] = event.handle;
        else m_social.verified_handles.erase(event.friend_id);
    }

    void operator()(se::FriendFound& event) {
        // Only the handle still being looked up counts: if one was asked for and then another, the
        // answer for the first is dropped.
        if (!m_social.pending_lookup || *m_social.pending_lookup != event.handle) return;
        m_social.pending_lookup.reset();
        if (const auto* failed = std::get_if<LookupFailed>(&event.outcome)) {
            m_social.add_status = tr_message(failed->error);
            return;
        }
        const UserId id = std::get<LookupFound>(event.outcome).id;
        // A returned text is the refusal to show; none means the friend was added. That function
        // marks the list dirty but cannot report a settings change, so changed() follows below.
        if (auto refused = add_friend_by_id(m_social, m_settings, id, "@" + event.handle, m_context.link)) {
            m_social.add_status = std::move(*refused);
            return;
        }
        m_social.verified_handles[id] = event.handle;
        changed();
    }

    void operator()(se::Pictures& event) {
        // Cleared on failure too, or start_tasks would keep skipping this friend. After a failure
        // the earlier pictures stay.
        m_social.pictures_in_flight.erase(event.friend_id);
        const auto* fetched = std::get_if<se::Fetched>(&event.outcome);
        if (!fetched) return;
        m_social.friend_pictures[event.friend_id] = fetched_pictures(event.friend_id, *fetched, event.picture_digest);
    }

    void operator()(se::AnimatedBanner& event) {
        const auto entry = m_social.friend_pictures.find(event.friend_id);
        // Frames for older pictures than the ones shown now are dropped.
        if (entry == m_social.friend_pictures.end() || !entry->second.fetched_for ||
            *entry->second.fetched_for != event.picture_digest)
            return;
        // Reset first, so an answer without frames takes the old animation away.
        entry->second.animation.reset();
        if (event.gif)
            entry->second.animation =
                avatar::banner_gif_animation("banner-gif-amigo-" + encoding::zbase32_encode(event.friend_id), *event.gif);
    }

    void operator()(se::RoomGiftResult& event) {
        m_social.gifts_in_flight.erase(event.friend_id);
        if (!event.delivered) {
            notice(tr_format("{name} could not get the room: they're not connected, or their Tolvenar is older and has "
                             "to update first",
                             {{"name", event.friend_name}}),
                   false);
            return;
        }
        // Found by its keys and not by position, since the list may have changed while the gift
        // was on its way. When the room is gone, only the notice is given.
        auto& rooms = m_settings.rooms;
        const auto room = std::find_if(rooms.begin(), rooms.end(), [&](const settings_store::SavedRoom& saved) {
            return saved.keys && *saved.keys == event.room_keys;
        });
        if (room != rooms.end() && !room->group) {
            room->group = true;
            changed();
        }
        notice(tr_format("{name} can now open «{room}» too", {{"name", event.friend_name}, {"room", event.room_name}}),
               true);
    }

private:
    void renamed(const UserId& id, std::string_view name) {
        if (update_friend_name(m_settings.friends, id, name)) changed();
    }
    void changed() {
        m_result.settings_changed = true;
        m_social.friend_list_dirty = true;
    }
    void notice(std::string text, bool good) { m_result.notices.push_back(widgets::NoticeText{std::move(text), good}); }

    SocialState& m_social;
    const SocialPumpContext& m_context;
    settings_store::Stored& m_settings;
    Instant m_now;
    SocialPumpResult m_result;
};

void start_tasks(SocialState& social, const settings_store::Stored& settings, SocialLink& link, gui::RepaintSink& repaint,
                 Instant now) {
    // Has to come first: a missing copy never matches, so after this line link_copy is set, and
    // the loop below reads its friends through it.
    if (!link_copy_matches(social, settings)) push_link_friends(social, settings, link.state);

    const bool due = !social.last_exchange_cycle ||
                     (*social.last_exchange_cycle <= now && now - *social.last_exchange_cycle >= EXCHANGE_CYCLE);
    if (due) {
        social.last_exchange_cycle = now;
        for (const settings_store::Friend& entry : social.link_copy->friends) {
            // Mutual friends exchange profiles, requests still unanswered are sent again, and
            // friends in other states are passed over.
            if (entry.state == FriendState::Mutual) link.tasks.exchange_profiles(entry.id);
            else if (entry.state == FriendState::Sent) link.tasks.send_request(entry.id, false);
        }
    }

    // The wanted sets are taken whole and left empty, their room kept.
    if (!social.pictures_wanted.empty()) {
        for (const UserId& id : social.pictures_wanted) {
            // insert tells whether the ID is new; one already in flight is skipped until its
            // Pictures event takes it out.
            if (!social.pictures_in_flight.insert(id).second) continue;
            const auto profile = social.friend_profiles.find(id);
            link.tasks.fetch_pictures(id, profile == social.friend_profiles.end()
                                              ? std::nullopt
                                              : profile->second.profile.card.pictures);
        }
        social.pictures_wanted.clear();
    }
    if (!social.animated_banner_wanted.empty()) {
        for (const UserId& id : social.animated_banner_wanted) {
            const auto pictures = social.friend_pictures.find(id);
            // The digest of the pictures on show goes with the task, because the answer is dropped
            // unless its digest equals theirs. It stays empty when there are none.
            std::optional<Fingerprint> digest;
            if (pictures != social.friend_pictures.end() && pictures->second.fetched_for)
                digest = *pictures->second.fetched_for;
            link.tasks.fetch_animated_banner(id, digest);
        }
        social.animated_banner_wanted.clear();
    }
    if (!social.handle_checks_wanted.empty()) {
        // The handle can be moved out because the map is emptied right after. For an ID already
        // being checked, the running check goes on and this handle is dropped.
        for (auto& [id, handle] : social.handle_checks_wanted)
            if (social.handle_checks_in_flight.insert(id).second) link.tasks.check_handle(id, std::move(handle));
        social.handle_checks_wanted.clear();
    }

    // The next cycle comes without input too.
    const auto since = now - *social.last_exchange_cycle;
    repaint.request_repaint_after(since >= EXCHANGE_CYCLE ? std::chrono::nanoseconds(0)
                                                          : std::chrono::nanoseconds(EXCHANGE_CYCLE - since));
}

void expire(SocialState& social, gui::RepaintSink& repaint, Instant now) {
    std::erase_if(social.friend_profiles,
                  [&](const auto& entry) { return aged(entry.second.received_at, now, PROFILE_LIFETIME); });
    std::erase_if(social.incoming_invites,
                  [&](const IncomingInvite& invite) { return aged(invite.received_at, now, INVITE_LIFETIME); });
    std::erase_if(social.incoming_knocks,
                  [&](const IncomingKnock& knock) { return aged(knock.received_at, now, KNOCK_LIFETIME); });
    // A knock still on its way has no time yet, and waits for its result.
    std::erase_if(social.asked_to_join,
                  [&](const auto& entry) { return entry.second && aged(*entry.second, now, KNOCK_LIFETIME); });
    // Knocks lapse without input, so as long as one is left another frame is asked for to check
    // them again.
    if (!social.asked_to_join.empty() || !social.incoming_knocks.empty()) repaint.request_repaint_after(KNOCK_RECHECK);
}

}  // namespace

void push_link_friends(SocialState& social, const settings_store::Stored& settings, pairing::LinkState& state) {
    std::vector<pairing::LinkFriend> table;
    table.reserve(settings.friends.size());
    // The state crosses over by its number, so the two FriendState enums have to number the same
    // states alike.
    for (const settings_store::Friend& entry : settings.friends)
        table.push_back({entry.id, static_cast<pairing::FriendState>(entry.state)});
    pairing::set_link_friends(state, table, settings.share_room_with_friends);
    // Records what was sent. Without it link_copy_matches would stay false and the table would go
    // out in every pump.
    social.link_copy = LinkCopy{settings.friends, settings.share_room_with_friends};
}

SocialPumpResult pump_social_events(SocialState& social, const SocialPumpContext& context,
                                    settings_store::Stored& settings) {
    const Instant now = context.clocks.steady->steady_now();
    if (context.link) start_tasks(social, settings, *context.link, context.repaint, now);

    EventDrain drain(social, context, settings, now);
    for (;;) {
        auto event = social.event_receiver.try_recv();
        if (event.is_error()) break;
        // The drain goes in as an lvalue, so the events gather in one result. The event is an
        // lvalue too, which lets the handlers move its contents out.
        std::visit(drain, event.value());
    }
    expire(social, context.repaint, now);
    return drain.take_result();
}

std::optional<std::string> add_friend_by_id(SocialState& social, settings_store::Stored& settings, const UserId& id,
                                            std::string_view name, SocialLink* link) {
    if (social.own_id && *social.own_id == id) return std::string(tr("That's you"));
    // An ignored entry does not block adding: it is removed below and replaced by a new one in
    // state Sent. Left in place, it would be the one find_friend meets first.
    auto& friends = settings.friends;
    if (std::any_of(friends.begin(), friends.end(),
                    [&](const settings_store::Friend& f) { return f.id == id && f.state != FriendState::Ignored; }))
        return std::string(tr("They're already on your list"));
    std::erase_if(friends, [&](const settings_store::Friend& f) { return f.id == id; });
    friends.push_back(settings_store::Friend{id, std::string(name), FriendState::Sent});
    social.friend_list_dirty = true;

    social.add_friend_text.clear();
    social.add_status.reset();
    social.add_panel_open = false;
    social.sending_requests.push_back(id);
    // Without a link the friend stays in state Sent, and the exchange cycle sends the request once
    // there is one.
    if (link) {
        push_link_friends(social, settings, link->state);
        link->tasks.send_request(id, true);
    }
    return std::nullopt;
}

void remove_friend(SocialState& social, settings_store::Stored& settings, const UserId& id) {
    // Only a real removal marks the list; the rest is cleared even for an ID that was not on it.
    // The link is not told here: the next pump that has one finds its copy different and pushes
    // the table.
    if (std::erase_if(settings.friends, [&](const settings_store::Friend& f) { return f.id == id; }) > 0)
        social.friend_list_dirty = true;
    social.friend_profiles.erase(id);
    std::erase_if(social.incoming_invites, [&](const IncomingInvite& invite) { return invite.friend_id == id; });
    std::erase_if(social.incoming_knocks, [&](const IncomingKnock& knock) { return knock.friend_id == id; });
    social.asked_to_join.erase(id);
    social.friend_pictures.erase(id);
    social.friend_cards.erase(id);
    social.friend_decors.erase(id);
    social.verified_handles.erase(id);
    social.activity_since.erase(id);
    social.pictures_wanted.erase(id);
    // In-flight marks go too; one left behind would hold back a new fetch if the same friend were
    // added again.
    social.pictures_in_flight.erase(id);
    social.animated_banner_wanted.erase(id);
    social.handle_checks_wanted.erase(id);
    social.handle_checks_in_flight.erase(id);
    social.gifts_in_flight.erase(id);
    std::erase(social.sending_requests, id);
    if (social.removal_to_confirm == id) social.removal_to_confirm.reset();
}

}  // namespace tolvenar::social
