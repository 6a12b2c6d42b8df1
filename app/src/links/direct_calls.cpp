/*
 * Times the incoming and the outgoing call and sends call answers in the background. The timers
 * only update the two slots and report what fell due, leaving sounds and messages to the caller.
 * Each slot is checked on its own, so one pass can report on both.
 */
#include "links/direct_calls.h"

#include "pairing/link_requests.h"

namespace tolvenar::links {
namespace {

asio::awaitable<void> answer_in_background(std::shared_ptr<pairing::LinkHandle> handle, settings_store::UserId peer,
                                           std::uint64_t call, wire::CallReply answer) {
    auto sent = co_await pairing::send_call_answer(peer, call, answer, std::move(handle));
    (void)sent;  // nobody waits for it
}

}  // namespace

RingNotes run_ring_timers(std::optional<IncomingCall>& incoming, std::optional<DirectCall>& outgoing,
                          task::SteadyTime now) {
    RingNotes notes;
    if (incoming) {
        // A clock that reads before the arrival cannot tell: it keeps ringing.
        const bool expired = now >= incoming->arrived && now - incoming->arrived >= RING_LIMIT;
        if (expired) {
            notes.missed = std::move(incoming);
            // A moved-from optional still holds a value; the reset is what empties the slot, so
            // the call is reported missed once.
            incoming.reset();
        } else if (now >= incoming->next_ring) {
            // Counted from now, not from the due time, so a late pass causes no burst: due at 2.6
            // s but seen at 2.7 s, the next ring is at 5.3 s.
            incoming->next_ring = now + RING_EVERY;
            notes.ring_incoming = true;
        }
    }
    if (outgoing) {
        // The 45 s run from started_at whether or not the callee's device has the call; only the
        // ringback waits for that.
        if (now >= outgoing->started_at && now - outgoing->started_at >= RINGBACK_LIMIT) {
            notes.no_answer = std::move(outgoing);
            outgoing.reset();
        } else if (outgoing->answered && now >= outgoing->next_ringback_at) {
            outgoing->next_ringback_at = now + RINGBACK_EVERY;
            notes.ringback = true;
        }
    }
    return notes;
}

void send_call_answer_detached(const std::shared_ptr<pairing::LinkHandle>& handle, task::TaskSet& tasks,
                               const settings_store::UserId& peer, std::uint64_t call, wire::CallReply answer) {
    if (!handle) return;
    tasks.spawn(answer_in_background(handle, peer, call, answer));
}

}  // namespace tolvenar::links
