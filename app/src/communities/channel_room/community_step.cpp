/*
 * Runs one community's channel room for one frame, as a chain of small steps over the shared
 * CommunityRooms record. A finished opening becomes the room, its events are drained into outcomes
 * and store work, then the proof, the greeting and other notices go out through the room's command
 * queue. Last come the choice to keep, close or open a room, and saving. Nothing here waits: a
 * step that cannot finish leaves its state in the record and asks the repaint sink for a later
 * frame.
 */
#include "communities/channel_room/community_step.h"

#include <algorithm>

#include "communities/channel_room/history_work.h"
#include "communities/channel_room/member_proof.h"
#include "communities/channel_room/room_events.h"
#include "communities/store/archive.h"

namespace tolvenar::communities {

namespace {

using std::chrono::seconds;

// The delay is read before the count goes up, so the first failure waits 5 s, the second 15 s, and
// the fifth and all later ones 120 s. A successful opening sets the count back to zero, so a
// session that ends after it waits 5 s again.
void back_off(CommunityRooms& live, const StepContext& context) {
    const auto delay = ROOM_RETRY_DELAYS[std::min<std::uint64_t>(live.failures, ROOM_RETRY_DELAYS.size() - 1)];
    live.retry_at = context.now.steady + delay;
    ++live.failures;
    context.repaint->request_repaint_after(delay);
}

// An empty channel means the opening still runs and nothing changes. A channel closed without a
// report counts as a failure just like an error text, so a lost task cannot block later openings.
void take_opening_result(CommunityRooms& live, const StepContext& context) {
    if (!live.pending_open) return;
    auto result = live.pending_open->try_recv();
    if (!result && result.error() == task::RecvError::Empty) return;
    live.pending_open.reset();
    if (result) {
        if (auto* room = std::get_if<ChannelRoom>(&*result)) {
            live.room = std::move(*room);
            live.failures = 0;
            live.retry_at.reset();
            return;
        }
    }
    // A failure's text is not shown; the wait is all that is left of it.
    back_off(live, context);
}

// Needs `live.charter` set, which community_room_step checks before calling.
void drain_events(CommunityRooms& live, const StepContext& context, std::vector<ChannelRoomOutcome>& outcomes) {
    if (!live.room) return;
    check_waiting_proofs(live, live.charter->charter);
    bool over = false;
    while (!over && live.room) {
        // A full store queue leaves the room's further events where they
        // are, in order, for the frames after it has gone down.
        if (live.store_work.size() >= live.store_work_limit) {
            // The events left behind are only read by another frame, so one is asked for at once.
            context.repaint->request_repaint_after(task::Duration::zero());
            break;
        }
        auto event = live.room->events.try_recv();
        if (!event) {
            // Empty just ends this frame's reading and the room stays; Closed means the stream has
            // ended and the room goes too.
            over = event.error() == task::RecvError::Closed;
            break;
        }
        over = handle_channel_room_event(live, live.charter->charter, event.release_value(), outcomes, context.now);
    }
    if (!over) return;
    // Read before the close below, since it is reached through the room.
    const auto hosted = live.room ? live.room->session->hosted_room() : nullptr;
    const bool closed_itself = hosted && hosted->idle_closed->load();
    close_room_in_background(live, *context.tasks);
    // A hosted room that closed itself gave way to another host: go and join it.
    if (closed_itself) {
        // With no retry time set, the same frame can already start the next opening.
        live.retry_at.reset();
        return;
    }
    if (!live.removed) back_off(live, context);
}

// `proof_sent` holds the room, key and slot last proven to, so later frames do not send the same
// proof again.
void prove_membership(CommunityRooms& live, const StepContext& context) {
    if (!live.room || !live.store.member_key) return;
    ChannelRoom& room = *live.room;
    const OwnProof own = send_own_member_proof(*live.store.member_key, live.store.community.id, *room.session,
                                               room.own_slot, room.proof_sent, room.commands);
    if (own.step == ProofStep::Owed) {
        context.repaint->request_repaint_after(PROOF_RETRY);
        return;
    }
    if (own.step != ProofStep::Sent) return;
    // The own roster entry takes the check made with the sent proof.
    if (auto self = room.members.find(room.own_slot); self != room.members.end()) {
        self->second.proof = own.check;
        track_verified_member(live.member_pictures, self->second);
    }
}

// Summary answers the room's queue did not take whole go on here.
void answer_summaries(CommunityRooms& live, const StepContext& context) {
    if (!send_summary_answers(live, live.charter->charter)) context.repaint->request_repaint_after(PROOF_RETRY);
}

// A host has nobody to greet. `greeted` belongs to the room record, so a newly opened room greets
// afresh while a change of host within it does not.
void greet_host(CommunityRooms& live, const StepContext& context) {
    if (!live.room || live.room->greeted || live.room->host_slot == live.room->own_slot) return;
    const std::uint16_t host = live.room->host_slot;
    // Greeted only once all of it is queued; a full queue tries again in
    // the next frame, and a host takes a repeated part as nothing new.
    bool queued = send_channel_sync(live, host, community::payload::Summary{channel_latest_summary(live)});
    // Once one part is refused the later ones are not tried, and the next attempt starts again
    // from the summary.
    queued = queued && send_decrees_to_peer(live, host);
    queued = queued && send_charter_to_peer(live, host);
    if (queued) live.room->greeted = true;
    else context.repaint->request_repaint_after(PROOF_RETRY);
}

void typing_duties(CommunityRooms& live, const StepContext& context) {
    if (auto stop = room::typing_idle_step(live.typing_notice, context.now.steady); stop && live.room)
        (void)live.room->commands.try_send(wire::guest::Typing{stop->channel, false});
    // The frame is asked for at the earlier of two times: with 3 s from expire() and own activity
    // 4 s ago, 1 s is left of the five, so it is 1 s.
    std::optional<task::Duration> next = live.typing.expire(context.now.steady);
    if (live.typing_notice.last_activity) {
        const auto stop_at = *live.typing_notice.last_activity + seconds(5);
        const task::Duration until = std::max(task::Duration::zero(), stop_at - context.now.steady);
        next = next ? std::min(*next, until) : until;
    }
    if (next) context.repaint->request_repaint_after(*next);
}

// The first frame with a room only notes the revision. If that was 7, a later frame at 7 sends
// nothing and one at 8 broadcasts once. Without a room the note is cleared, so the next room
// starts over.
void announce_charter(CommunityRooms& live) {
    if (!live.room) {
        live.announced_revision.reset();
        return;
    }
    const std::uint64_t revision = live.charter->charter.revision;
    // A fresh room learns the charter from the greeting.
    if (!live.announced_revision) {
        live.announced_revision = revision;
        return;
    }
    if (*live.announced_revision >= revision) return;
    live.announced_revision = revision;
    broadcast_channel_sync(live, community::payload::Charter{community::encode_signed_charter(*live.charter)});
}

void start_opening(CommunityRooms& live, const StepContext& context) {
    auto [report, pending] = task::make_oneshot<ChannelRoomOpened>();
    live.pending_open = std::move(pending);
    // Holds only until the report is taken: success clears it, failure replaces it with the
    // back-off wait.
    live.retry_at = context.now.steady + OPEN_SPACING;
    OpenRequest request{community::channel_room_keys(live.store.community, CHANNEL_ROOM_NUMBER), context.own_profile,
                        context.relay_url, context.hide_ip, context.idle_timeout};
    context.tasks->spawn(open_community_room(std::move(request), context.opener, std::move(report), context.repaint));
}

}  // namespace

bool keeps_room(const CommunityRooms& live, const StepContext& context) {
    // Whole seconds are compared: 179.9 s counts as 179 and keeps the room, 180 s lets it go.
    return context.wanted || std::chrono::floor<seconds>(context.now.steady - live.last_wanted) < ROOM_LINGER;
}

void community_room_step(CommunityRooms& live, const StepContext& context, std::vector<ChannelRoomOutcome>& outcomes) {
    if (!live.charter) return;
    if (context.wanted) live.last_wanted = context.now.steady;
    // Taken first, so a room that has just arrived goes through all the steps below in this same
    // frame.
    take_opening_result(live, context);
    drain_events(live, context, outcomes);
    advance_store_work(live, live.charter->charter, *context.tasks, context.repaint, outcomes, context.now);
    prove_membership(live, context);
    answer_summaries(live, context);
    greet_host(live, context);
    typing_duties(live, context);
    announce_charter(live);

    const bool keep = keeps_room(live, context);
    if (!keep && live.room) {
        close_room_in_background(live, *context.tasks);
        // Letting go is no failure, so a room wanted again may open without a wait.
        live.retry_at.reset();
    }
    if (keep && !live.removed && !live.room && !live.pending_open &&
        (!live.retry_at || *live.retry_at <= context.now.steady))
        start_opening(live, context);
    // While an opening runs its report asks for the frame; a wake-up for a
    // retry time already past would ask for every frame until then.
    if (keep && live.retry_at && !live.pending_open)
        context.repaint->request_repaint_after(std::max(task::Duration::zero(), *live.retry_at - context.now.steady));

    // Saving does not depend on a room being open. Without an archive writer, changes are written
    // here once SAVE_AFTER has passed since `dirty_since`; until then a later frame is asked for.
    if (context.archive)
        communities::save_kept_messages_when_due(live.store, live.charter->charter, context.now.steady,
                                                 *context.repaint, *context.archive);
    else if (live.store.dirty_since &&
             std::chrono::floor<seconds>(context.now.steady - *live.store.dirty_since) >= SAVE_AFTER)
        communities::save_community_messages(live.store, live.charter->charter);
    else if (live.store.dirty_since)
        context.repaint->request_repaint_after(SAVE_AFTER);
}

}  // namespace tolvenar::communities
