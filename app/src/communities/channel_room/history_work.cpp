/*
 * Feeds a community's store from one queue, live.store_work, so that items enter it in the order
 * the room brought them. The take functions append to that queue, except that a live post or
 * deletion goes straight to the store when the queue is empty. Once a frame, advance_store_work
 * hands new histories to the blocking pool, collects results over one-shot channels and applies
 * the front of the queue within a budget. Several checks may run at once, but a slow one at the
 * front holds back whatever is behind it.
 */
#include "communities/channel_room/history_work.h"

#include "communities/channel_room/room_events.h"
#include "task/blocking.h"

namespace tolvenar::communities {

namespace {

using HistoryInput = std::variant<std::vector<std::uint8_t>, community::payload::History>;

// The arguments are taken by value because the coroutine outlives the call that spawned it. The
// input is either raw bytes, decoded on the worker too, or a history that is already decoded.
asio::awaitable<void> check_history_task(community::CommunityId community, HistoryInput history,
                                         task::OneShotSender<CheckedHistory> report,
                                         std::shared_ptr<gui::RepaintSink> repaint) {
    // A named job: a lambda made inside the co_await is destroyed twice by this compiler.
    auto job = [community, history = std::move(history)]() mutable {
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&history))
            return decode_and_check_history(community, std::move(*bytes));
        return check_history_signatures(community, std::move(std::get<community::payload::History>(history)));
    };
    auto checked = co_await task::run_blocking(std::move(job));
    (void)report.send(std::move(checked));
    // Asked for after the report is sent, so that the frame it brings finds the answer in the
    // channel. advance_store_work relies on this when it returns without asking for a frame
    // itself.
    repaint->request_repaint_after(std::chrono::nanoseconds(0));
}

// Walks the whole queue and not just its front, so that later histories are being checked while
// earlier items are still being added.
void start_history_checks(CommunityRooms& live, task::TaskSet& tasks, const std::shared_ptr<gui::RepaintSink>& repaint) {
    for (StoreWork& work : live.store_work) {
        auto* history = std::get_if<HistoryWork>(&work);
        if (!history || !history->unchecked) continue;
        auto [report, checking] = task::make_oneshot<CheckedHistory>();
        history->checking = std::move(checking);
        tasks.spawn(check_history_task(live.store.community.id, std::move(*history->unchecked), std::move(report),
                                       repaint));
        // Moving the value out leaves the optional engaged, so without this reset the next frame
        // would start a second check on an emptied payload.
        history->unchecked.reset();
    }
}

// False while its check has not answered.
bool history_ready(HistoryWork& work) {
    if (work.checked) return true;
    if (!work.checking) return false;
    auto answer = work.checking->try_recv();
    // Empty alone means the check is still running. Any other error means no answer will come, and
    // the entry must then count as finished or it would block the queue for good.
    if (!answer && answer.error() == task::RecvError::Empty) return false;
    work.checking.reset();
    // A check that never answered (the runtime is stopping) ends as an empty one.
    work.checked = answer ? answer.release_value() : CheckedHistory{};
    return true;
}

// Adds up to `budget` items; true when the whole payload is in.
bool add_history(CommunityRooms& live, const community::Charter& charter, HistoryWork& work, std::size_t& budget,
                 const community::StoreNow& now) {
    CheckedHistory& checked = *work.checked;
    // Only an acting host relays what it took, so only it keeps copies.
    const bool relays = live.room && acts_as_host(*live.room);
    // Deletions go in before messages and both draw on one budget, which an item uses up even when
    // the store refuses it. With a budget of 200, 150 deletions and 100 messages, this frame adds
    // all the deletions and 50 messages; the next resumes at next_message 50, adds the other 50
    // and has 150 left for the work behind.
    for (; budget > 0 && work.next_deletion < checked.deletions.size(); --budget, ++work.next_deletion) {
        community::CheckedDeletion& deletion = checked.deletions[work.next_deletion];
        std::optional<community::SignedDeletion> copy;
        // Copied before the call below moves the deletion away; the copy is kept only if the store
        // took the item.
        if (relays) copy = deletion.deletion();
        if (community::apply_checked_deletion(live.store, charter, std::move(deletion), now) && copy)
            work.taken_deletions.push_back(std::move(*copy));
    }
    for (; budget > 0 && work.next_message < checked.messages.size(); --budget, ++work.next_message) {
        community::CheckedMessage& message = checked.messages[work.next_message];
        std::optional<community::SignedMessage> copy;
        if (relays) copy = message.message();
        if (community::insert_checked_message(live.store, charter, std::move(message), false, now) && copy)
            work.taken_messages.push_back(std::move(*copy));
    }
    // Judged by position and not by the budget left, so a payload that ends exactly as the budget
    // runs out is still relayed and popped in this frame. An empty result is complete at once.
    return work.next_deletion == checked.deletions.size() && work.next_message == checked.messages.size();
}

// The host role is checked again here because a history can take several frames to add, and the
// role may have changed since its copies were made.
void relay_history(CommunityRooms& live, HistoryWork& work) {
    if (!live.room || !acts_as_host(*live.room) || (work.taken_messages.empty() && work.taken_deletions.empty()))
        return;
    for (auto& bytes : community::history_payloads(std::move(work.taken_messages), std::move(work.taken_deletions)))
        (void)live.room->commands.try_send(wire::guest::Community{std::nullopt, std::move(bytes)});
}

}  // namespace

// Works on its arguments alone and touches no room or store, which lets it run on the blocking
// pool.
CheckedHistory check_history_signatures(const community::CommunityId& community, community::payload::History history) {
    CheckedHistory checked;
    checked.deletions.reserve(history.deletions.size());
    for (auto& deletion : history.deletions)
        if (auto good = community::check_deletion_signature(community, std::move(deletion)))
            checked.deletions.push_back(std::move(*good));
    checked.messages.reserve(history.messages.size());
    for (auto& message : history.messages)
        if (auto good = community::check_message_signature(community, std::move(message)))
            checked.messages.push_back(std::move(*good));
    return checked;
}

// Bytes that do not decode, or decode as another kind of payload, give an empty result;
// add_history completes that at once, so the queue entry goes away without effect.
CheckedHistory decode_and_check_history(const community::CommunityId& community, std::vector<std::uint8_t> bytes) {
    auto decoded = community::decode_channel_sync(bytes);
    if (!decoded) return {};
    auto* history = std::get_if<community::payload::History>(&*decoded);
    if (!history) return {};
    return check_history_signatures(community, std::move(*history));
}

// Looks at the first byte and the length alone, leaving the costly decoding to the worker. A true
// answer is no proof that the rest decodes; decode_and_check_history still has to find that out.
bool is_history_payload(std::span<const std::uint8_t> bytes) {
    // A tag below 128 is one byte; a longer form of it decodes on the frame.
    constexpr std::uint8_t HISTORY_TAG = 3;
    // The tag is the alternative's index in the variant, so reordering ChannelSync stops the build
    // here instead of misrouting payloads.
    static_assert(std::is_same_v<std::variant_alternative_t<HISTORY_TAG, community::ChannelSync>, community::payload::History>);
    return !bytes.empty() && bytes[0] == HISTORY_TAG && bytes.size() <= community::CHANNEL_SYNC_LIMIT;
}

void take_history(CommunityRooms& live, community::payload::History history) {
    HistoryWork work;
    work.unchecked = HistoryInput(std::move(history));
    live.store_work.emplace_back(std::move(work));
}

void take_history_bytes(CommunityRooms& live, std::vector<std::uint8_t> bytes) {
    HistoryWork work;
    work.unchecked = HistoryInput(std::move(bytes));
    live.store_work.emplace_back(std::move(work));
}

// False means either that the store did not take the post or that it was queued. For a queued post
// the NewMessage outcome comes later, from advance_store_work.
bool take_live_post(CommunityRooms& live, const community::Charter& charter, community::SignedMessage message,
                    const community::StoreNow& now) {
    if (live.store_work.empty()) return community::insert_channel_message(live.store, charter, std::move(message), true, now);
    live.store_work.emplace_back(LivePost{std::move(message)});
    return false;
}

void take_live_deletion(CommunityRooms& live, const community::Charter& charter, community::SignedDeletion deletion,
                        const community::StoreNow& now) {
    if (live.store_work.empty()) {
        (void)community::apply_message_deletion(live.store, charter, std::move(deletion), now);
        return;
    }
    live.store_work.emplace_back(LiveDeletion{std::move(deletion)});
}

void advance_store_work(CommunityRooms& live, const community::Charter& charter, task::TaskSet& tasks,
                        const std::shared_ptr<gui::RepaintSink>& repaint, std::vector<ChannelRoomOutcome>& outcomes,
                        const community::StoreNow& now, std::size_t budget) {
    start_history_checks(live, tasks, repaint);
    while (!live.store_work.empty() && budget > 0) {
        StoreWork& work = live.store_work.front();
        if (auto* history = std::get_if<HistoryWork>(&work)) {
            if (!history_ready(*history)) return;  // its answer asks for the frame
            // The budget ran out inside this history: it stays at the front with its positions
            // kept, and the code after the loop asks for another frame.
            if (!add_history(live, charter, *history, budget, now)) break;
            // Must come before the pop below, which destroys the entry and the copies it holds.
            relay_history(live, *history);
        } else if (auto* post = std::get_if<LivePost>(&work)) {
            if (community::insert_channel_message(live.store, charter, std::move(post->message), true, now))
                outcomes.emplace_back(std::in_place_type<outcome::NewMessage>);
            --budget;
        } else if (auto* deletion = std::get_if<LiveDeletion>(&work)) {
            (void)community::apply_message_deletion(live.store, charter, std::move(deletion->deletion), now);
            --budget;
        } else {
            if (auto* decrees = std::get_if<LiveDecrees>(&work))
                apply_received_decrees(live, charter, std::move(decrees->decrees), outcomes, now);
            else
                apply_received_charter(live, charter, std::move(std::get<LiveCharter>(work).charter), outcomes);
            // What follows is judged by the charter the caller makes of the
            // outcome after this frame: it waits for the next one.
            live.store_work.pop_front();
            if (!live.store_work.empty()) repaint->request_repaint_after(std::chrono::nanoseconds(0));
            return;
        }
        live.store_work.pop_front();
    }
    if (live.store_work.empty()) return;
    // A check that answered while the frame added what came before has
    // already asked for its frame: this one asks again.
    auto* history = std::get_if<HistoryWork>(&live.store_work.front());
    if (!history || history_ready(*history)) repaint->request_repaint_after(std::chrono::nanoseconds(0));
}

}  // namespace tolvenar::communities
