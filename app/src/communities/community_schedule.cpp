// When each community job is due: publications and charter refreshes of
// every saved community, the wake-up for the next refresh, the pictures,
// the voice rooms of the one community shown (or of the call), and the
// channel rooms of the first saved communities.
#include "communities/community_pump.h"

#include <algorithm>

#include "communities/charter_refresh.h"
#include "communities/picture_store.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "gui/gui_shell.h"

namespace tolvenar::communities {

namespace {

using settings_store::SavedCommunity;
using std::chrono::floor;
using std::chrono::seconds;

// 0 to 59 s from the nanoseconds of the system time, so that members'
// refreshes spread over a minute; 0 before 1970.
seconds refresh_jitter(const task::WallClock& wall) {
    // The part of the time below one second, in nanoseconds, taken modulo 60: 123'456'789 ns gives
    // 9 s. A negative time would give a negative remainder, hence the early 0.
    const auto since = wall.wall_now().time_since_epoch();
    if (since.count() < 0) return seconds(0);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
    return seconds(nanos % 60);
}

// Whether the room of `key` was looked up within `fresh`; a clock that
// reads before the arrival counts as fresh.
bool looked_up_within(const CommunityUiState& state, const ChannelRef& key, task::SteadyTime now, seconds fresh) {
    // A room with no answer stored yet is not fresh, so its first lookup may start.
    const auto found = state.channel_rooms.find(key);
    if (found == state.channel_rooms.end()) return false;
    // The second member of the entry is when the answer arrived. With `fresh` at 20 s, 19.9 s
    // floors to 19 and is still fresh, while 20 s is stale.
    return now < found->second.second || floor<seconds>(now - found->second.second) < fresh;
}

// `context.jobs` is used unchecked, so it must be set before any step that starts a job.
void start_job(const PumpContext& context, asio::awaitable<void> job) { context.jobs->spawn(std::move(job)); }

// The room's lookup when its code is known and the last one is stale, else
// its code's derivation when none runs. The keys are read only for a start.
void look_up_room(CommunityUiState& state, const PumpContext& context, const SavedCommunity& saved,
                  const CommunityId& id, std::uint16_t channel, task::SteadyTime now, seconds fresh) {
    // Works in two stages over separate passes: the first call starts the derivation, and a call
    // made once `channel_codes` holds the code starts the lookup.
    const ChannelRef key{id, channel};
    if (const auto code = state.channel_codes.find(key); code != state.channel_codes.end()) {
        // The running set is needed beside the age: during a lookup the stored answer is still the
        // old one or absent, and each frame would start another.
        if (looked_up_within(state, key, now, fresh) || state.room_lookups_running.contains(key)) return;
        state.room_lookups_running.insert(key);
        start_job(context, channel_room_lookup_task(job_context(state, context), code->second.first,
                                                code->second.second, id, channel));
        return;
    }
    // One flag covers all communities and channels, so while any code is being derived the other
    // rooms without a code wait for a later pass.
    if (state.code_deriving) return;
    const auto keys = parse_community_keys_hex(saved.keys.view());
    if (!keys) return;
    // Set only after the keys were read: with unreadable keys no job starts, and a flag set
    // earlier would block the other rooms for nothing.
    state.code_deriving = true;
    start_job(context, channel_code_task(job_context(state, context), community::channel_room_keys(*keys, channel),
                                     id, channel));
}

// Starts at most one job per community in a pass, a publication or a charter refresh. Every check
// that can turn a community away comes before its marks are set, so a mark always goes with a
// started job.
void publish_and_refresh(CommunityUiState& state, const std::vector<SavedCommunity>& saved,
                         const PumpContext& context, task::SteadyTime now) {
    const task::WallClock& wall = *context.driver.wall;
    for (std::size_t at = 0; at < saved.size(); ++at) {
        // Facts and saved communities are matched by position, so `saved_facts` must have been
        // brought up to date with this same `saved` list first.
        const SavedCommunityFacts& facts = state.saved_facts[at];
        if (!facts.id) continue;
        const CommunityId id = *facts.id;
        const auto& derived = facts.derived;
        if (state.republish.contains(id)) {
            // One publication at a time: a wish made meanwhile waits for
            // its answer, so that a newer charter goes out after it.
            if (state.publishing.contains(id)) continue;
            auto keys = parse_community_keys_hex(saved[at].keys.view());
            if (!keys) continue;
            // The wish is spent once the keys read. Without a derived charter there is nothing to
            // publish, and the community goes on to the refresh below, which may fetch one.
            state.republish.erase(id);
            if (derived) {
                state.published_at[id] = now;
                std::optional<std::vector<std::uint8_t>> picture;
                if (derived->charter.picture) picture = load_community_picture(derived->charter.picture->id);
                state.publishing.insert(id);
                start_job(context, publish_community_task(job_context(state, context), std::move(*keys), *derived,
                                                      std::move(picture)));
                continue;
            }
        }
        // A community with no entry in the schedule is due at once.
        if (const auto due = state.charter_schedule.find(id); due != state.charter_schedule.end() && now < due->second)
            continue;
        if (state.charter_fetching.contains(id)) continue;
        auto keys = parse_community_keys_hex(saved[at].keys.view());
        if (!keys) continue;
        state.charter_fetching.insert(id);
        // The next time is set at the start, not at the answer, so a fetch that finds nothing is
        // also spaced out. With a jitter of 9 s a derived community is due again in 609 s; one
        // without a charter is due in 30 s.
        state.charter_schedule[id] =
            derived ? now + CHARTER_REFRESH_S + refresh_jitter(wall) : now + CHARTER_MISSING_RETRY_S;
        start_job(context, charter_refresh_task(job_context(state, context), std::move(*keys)));
    }
}

// Must run after the refreshes were started, so that it sees the times they have just set.
void wake_for_refresh(const CommunityUiState& state, const PumpContext& context, task::SteadyTime now) {
    if (state.charter_schedule.empty()) return;
    task::SteadyTime earliest = state.charter_schedule.begin()->second;
    for (const auto& [id, due] : state.charter_schedule) earliest = std::min(earliest, due);
    // Entries due in 609 s and 30 s give a wake-up in 30 s. One that is overdue because its fetch
    // still runs would give a negative delay, and is raised to 1 s so that the frames don't spin.
    const auto delay = std::max<task::SteadyTime::duration>(earliest - now, LEAST_WAKE_UP);
    context.driver.repaint->request_repaint_after(delay);
}

// All checks go by the picture's id and not by community, so a picture that two communities share
// is fetched once.
void fetch_picture(CommunityUiState& state, const PumpContext& context, community::CommunityKeys keys,
                   const community::CharterPicture& picture, task::SteadyTime now) {
    if (const auto retry = state.picture_retry.find(picture.id); retry != state.picture_retry.end() &&
                                                                    now < retry->second)
        return;
    if (state.pictures_fetching.contains(picture.id)) return;
    if (community_picture_texture(state.picture_cache, picture.id)) return;
    state.pictures_fetching.insert(picture.id);
    start_job(context, picture_fetch_task(job_context(state, context), std::move(keys), picture));
}

void fetch_pictures(CommunityUiState& state, const std::vector<SavedCommunity>& saved, const PumpContext& context,
                    task::SteadyTime now) {
    std::size_t cursor = 0;
    // `cursor` keeps the place in `saved` between calls, and the loop ends when no further
    // community with a picture is found.
    while (auto next = next_community_with_picture(saved, cursor, *context.driver.wall))
        fetch_picture(state, context, std::move(next->keys), community::CharterPicture{next->picture, next->chunks},
                      now);
    // The invited community need not be saved, so the loop above may miss its picture. The keys
    // are cloned because the invite keeps its own.
    if (state.pending_invite && state.pending_invite->charter && state.pending_invite->charter->charter.picture)
        fetch_picture(state, context, state.pending_invite->keys.clone(),
                      *state.pending_invite->charter->charter.picture, now);
}

// The voice rooms of the community the screen draws, or else of the call's.
void look_up_voice_rooms(CommunityUiState& state, const std::vector<SavedCommunity>& saved,
                         const PumpContext& context, task::SteadyTime now) {
    const std::uint64_t pass = context.driver.pass;
    std::optional<CommunityId> chosen;
    if (state.shown_community) {
        // The stamp is the frame the community was last drawn in, and one frame of lag is allowed:
        // in pass 100, stamps 99 and 100 count as shown and 98 does not. After the reset the
        // call's community gets its turn from the next pass on.
        if (state.shown_community->second + 1 < pass) {
            state.shown_community.reset();
            return;
        }
        chosen = state.shown_community->first;
    } else if (state.call_community && state.call_community->second + 1 >= pass) {
        chosen = state.call_community->first;
    }
    if (!chosen) return;
    for (std::size_t at = 0; at < saved.size(); ++at) {
        const SavedCommunityFacts& facts = state.saved_facts[at];
        // `chosen` holds a value here, so an entry whose id could not be read never matches.
        if (facts.id != chosen) continue;
        if (!facts.derived) return;
        // Channels without a code get theirs one after another over several passes, since only one
        // derivation runs at a time.
        for (const community::Channel& channel : facts.derived->charter.channels)
            if (!channel.is_text()) look_up_room(state, context, saved[at], *chosen, channel.id, now, VOICE_LOOKUP_S);
        // Without this an idle window might draw no frame when the answers go stale, and the
        // lookups would stop.
        context.driver.repaint->request_repaint_after(VOICE_LOOKUP_S);
        return;
    }
}

void look_up_channel_rooms(CommunityUiState& state, const std::vector<SavedCommunity>& saved,
                           const PumpContext& context, task::SteadyTime now) {
    // With 20 saved communities only the first 12, in saved order, are looked up.
    const std::size_t count = std::min(saved.size(), CHANNEL_ROOM_LOOKUP_LIMIT);
    for (std::size_t at = 0; at < count; ++at) {
        const SavedCommunityFacts& facts = state.saved_facts[at];
        if (!facts.id || !facts.derived || facts.derived->charter.dissolved) continue;
        // A device in the room learns who is there from the room itself.
        if (const auto live = state.rooms.find(*facts.id);
            live != state.rooms.end() && live->second.room && live->second.room->session)
            continue;
        // Shares the single derivation with the voice rooms, which are asked first and so take it
        // when both need a code.
        look_up_room(state, context, saved[at], *facts.id, CHANNEL_ROOM_NUMBER, now, CHANNEL_ROOM_LOOKUP_S);
    }
}

}  // namespace

void schedule_community_jobs(CommunityUiState& state, const std::vector<SavedCommunity>& saved,
                             const PumpContext& context) {
    // One reading of the clock serves all steps, so they agree on what is due.
    const task::SteadyTime now = context.driver.steady->steady_now();
    // Comes first because the later steps index `saved_facts` by position in `saved`.
    refresh_saved_facts(state, saved, *context.driver.wall);
    publish_and_refresh(state, saved, context, now);
    wake_for_refresh(state, context, now);
    fetch_pictures(state, saved, context, now);
    look_up_voice_rooms(state, saved, context, now);
    look_up_channel_rooms(state, saved, context, now);
}

}  // namespace tolvenar::communities
