/*
 * Keeps the user's claims, decides when to exchange them with the web service and applies what
 * comes back. Claims gather in the settings, schedule_levels_sync starts a task when one is due,
 * and take_levels_results reads its outcome from the channel and updates settings, certificate and
 * notices. The sync_in_flight flag links the two: it is set when the task is spawned and cleared
 * when its outcome is taken, so results must be taken for the next exchange to start. Claims stay
 * in the settings until a reply lists them as done, so a failed exchange loses none.
 */
#include "levels/levels_state.h"

#include "i18n/i18n.h"
#include "levels/challenges.h"

#include <algorithm>

namespace tolvenar::levels {

namespace {

// Days are counted as whole multiples since the Unix epoch: 1700000000 falls on day 19675.
constexpr std::uint64_t SECONDS_PER_DAY = 86'400;

bool listed(const std::vector<std::string>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

task::SteadyTime steady_now(task::Runtime& runtime) { return runtime.clocks().steady->steady_now(); }

// The order of the friends list decides when several are mutual.
std::optional<identity::UserId> first_mutual_friend(const settings_store::Stored& settings) {
    for (const settings_store::Friend& entry : settings.friends)
        if (entry.state == settings_store::FriendState::Mutual) return identity::UserId::from_bytes(entry.id);
    return std::nullopt;
}

// Takes a verified certificate that names this request's key and the
// reply's level; anything else leaves the held one.
void accept_certificate(LevelsState& state, LevelsReply& reply, std::uint64_t unix_now) {
    if (!reply.certificate || !reply.fresh_key || !state.authority_key) return;
    const auto checked = documents::verify_level_certificate(*reply.certificate, *state.authority_key, unix_now);
    // Each request makes its own key, so a certificate for any other key could not be used with
    // the one held here.
    if (!checked || checked->id != reply.fresh_key->user_id() || checked->level != reply.progress.level) return;
    state.level_certificate.emplace(HeldLevelCertificate{std::move(*reply.certificate), std::move(*reply.fresh_key),
                                                         checked->level, checked->expires_at});
    // The cached proofs were made with the previous certificate.
    state.proof_cache.clear();
}

// Compares the stored progress with the new one and queues what the user should see. Unchanged or
// lower XP queues nothing, even if the level differs.
void note_gains(LevelsState& state, const std::optional<documents::Progress>& old, const documents::Progress& now_held,
                task::SteadyTime now) {
    bool level_reached = false;
    if (!old) {
        // With no earlier progress the whole total is one gain without reasons, as there is no
        // older list of done keys to compare with.
        if (now_held.xp != 0) state.notices.push_back(LevelNotice{false, now_held.xp, {}});
        level_reached = now_held.level >= 2;
    } else if (now_held.xp > old->xp) {
        LevelNotice gain{false, now_held.xp - old->xp, {}};
        for (const documents::Challenge& challenge : all_achievements()) {
            const std::string key =
                documents::challenge_key(static_cast<std::uint32_t>(challenge.kind), challenge.parameter);
            // Only a challenge that became done between the two records is a reason. XP from
            // anything outside the achievements list still counts in the amount.
            if (listed(now_held.done, key) && !listed(old->done, key)) gain.reasons.push_back(challenge);
        }
        state.notices.push_back(std::move(gain));
        level_reached = now_held.level > old->level;
    }
    if (level_reached) {
        // Queued after the XP gain, and once even if several levels were passed: going from 90 to
        // 250 XP gives +160 and then level 3.
        state.notices.push_back(LevelNotice{true, now_held.level, {}});
        state.level_up = LevelUp{now_held.level, now};
    }
}

}  // namespace

LevelsState make_levels_state(std::optional<documents::MakerKey> authority_key, bool levels_off) {
    LevelsState state;
    auto [sender, receiver] = task::make_unbounded_channel<LevelsOutcome>();
    state.sender = std::move(sender);
    state.results = std::move(receiver);
    state.authority_key = std::move(authority_key);
    // Starting from the current choice keeps the first schedule call from taking levels that were
    // on all along for a switch back on.
    state.levels_off_seen = levels_off;
    return state;
}

bool claim_level_goal(LevelsState& state, settings_store::Stored& settings, documents::ChallengeKind kind,
                      task::SteadyTime now) {
    if (settings.levels_off) return false;
    const std::string key = documents::challenge_key(static_cast<std::uint32_t>(kind), 0);
    // An empty key means the kind has no claim to make with parameter 0.
    if (key.empty() || listed(settings.level_claims, key) || (settings.levels && listed(settings.levels->done, key)))
        return false;
    settings.level_claims.push_back(key);
    // Later claims don't move the start, so a steady run of them can't put off the request.
    if (!state.first_claim_at) state.first_claim_at = now;
    return true;
}

// One message can make two claims: the daily one, held in the state only, and the single community
// challenge, held in the settings.
bool note_community_day(LevelsState& state, settings_store::Stored& settings, std::uint64_t day,
                        task::SteadyTime now) {
    bool noted = false;
    if (!settings.levels_off && day != state.community_day_done && state.community_day != day) {
        state.community_day = day;
        if (!state.first_claim_at) state.first_claim_at = now;
        noted = true;
    }
    // The claim call stands first on purpose: with noted on the left, the short circuit would skip
    // it on each newly noted day.
    return claim_level_goal(state, settings, documents::ChallengeKind::CommunityMessage, now) || noted;
}

void drop_level_certificate(LevelsState& state) {
    state.level_certificate.reset();
    state.proof_cache.clear();
}

void start_levels_sync(LevelsState& state, task::Runtime& runtime,
                       const std::shared_ptr<const identity::IdentityKey>& identity,
                       const settings_store::Stored& settings, bool turn_off, std::uint64_t unix_now) {
    // Set before anything can fail, so a failed attempt also waits out the retry interval.
    state.synced_at = steady_now(runtime);
    // The claims held so far go out with this attempt: a failure retries
    // them on the slow schedule, not every few seconds.
    if (!turn_off) state.first_claim_at.reset();
    util::SharedPageEndpoint endpoint = util::page_base_url_cached(state.endpoints);
    if (!endpoint || !identity) {
        state.retry_soon = true;
        return;
    }
    state.retry_soon = false;
    // From here on the schedule starts nothing until the task's outcome has been taken.
    state.sync_in_flight = true;
    LevelsJob job;
    job.endpoint = std::move(endpoint);
    job.identity = identity;
    job.turn_off = turn_off;
    if (!turn_off) {
        job.claims = settings.level_claims;
        // A day noted earlier is left out once the date has changed.
        if (state.community_day && *state.community_day == unix_now / SECONDS_PER_DAY)
            job.claims.emplace_back(COMMUNITY_DAY_KEY);
        // The inviter goes along until a reply to a request that carried it has been taken.
        if (!settings.level_invite_sent) job.invite = first_mutual_friend(settings);
        job.fresh_key = identity::IdentityKey::generate();
    }
    runtime.spawn(levels_task(std::move(job), state.sender));
}

LevelsTaken take_levels_results(LevelsState& state, settings_store::Stored& settings, bool saved_levels_off,
                                task::SteadyTime now, std::uint64_t unix_now) {
    LevelsTaken taken;
    // Drains the channel; each outcome first clears the flight flag, whatever its kind.
    for (;;) {
        auto received = state.results.try_recv();
        if (!received) break;
        LevelsOutcome outcome = received.release_value();
        taken.taken = true;
        state.sync_in_flight = false;
        if (outcome.kind == LevelsOutcomeKind::Failed || (outcome.kind == LevelsOutcomeKind::Reply && !outcome.reply)) {
            state.retry_soon = true;
            continue;
        }
        if (outcome.kind == LevelsOutcomeKind::TurnedOff) {
            // Clearing the stored levels also ends the turn-off requests, which the schedule
            // repeats only while they exist.
            settings.levels.reset();
            settings.level_claims.clear();
            state.first_claim_at.reset();
            drop_level_certificate(state);
            taken.settings_changed = true;
            continue;
        }
        // A reply that arrives after levels were switched off is dropped, so it can't bring the
        // progress back.
        if (saved_levels_off) continue;
        LevelsReply& reply = *outcome.reply;
        // Moves the certificate and key out of the reply but leaves its progress for the steps
        // below.
        accept_certificate(state, reply, unix_now);
        const std::size_t claims_before = settings.level_claims.size();
        // Claims the service didn't list stay and go out again with the next request.
        std::erase_if(settings.level_claims, [&](const std::string& key) { return listed(reply.progress.done, key); });
        taken.settings_changed |= settings.level_claims.size() != claims_before;
        if (settings.level_claims.empty()) state.first_claim_at.reset();
        if (listed(reply.progress.done, COMMUNITY_DAY_KEY)) {
            const std::uint64_t today = unix_now / SECONDS_PER_DAY;
            state.community_day_done = today;
            if (state.community_day == today) state.community_day.reset();
        }
        if (reply.invited && !settings.level_invite_sent) {
            settings.level_invite_sent = true;
            taken.settings_changed = true;
        }
        // Must run before the stored progress is replaced below, since it needs the old record to
        // work out the gain.
        note_gains(state, settings.levels, reply.progress, now);
        if (settings.levels != reply.progress) {
            settings.levels = std::move(reply.progress);
            taken.settings_changed = true;
        }
    }
    return taken;
}

std::optional<std::chrono::steady_clock::duration> schedule_levels_sync(
    LevelsState& state, task::Runtime& runtime, const std::shared_ptr<const identity::IdentityKey>& identity,
    const settings_store::Stored& settings, bool saved_levels_off, std::uint64_t unix_now) {
    // Forgetting the last sync makes the interval test below fail, so the request goes out at
    // once.
    if (state.levels_off_seen && !saved_levels_off) {
        state.synced_at.reset();
        state.retry_soon = false;
        state.challenges_checked_at.reset();
    }
    state.levels_off_seen = saved_levels_off;
    // Comes after the switch is noted, so turning levels back on during an exchange still has its
    // effect once the exchange ends.
    if (state.sync_in_flight || !state.authority_key) return std::nullopt;
    const task::SteadyTime now = steady_now(runtime);
    if (saved_levels_off) {
        drop_level_certificate(state);
        state.level_up.reset();
        // While levels are off, a request to forget goes out only as long as progress is stored,
        // and at most once per gap.
        if ((state.synced_at && now - *state.synced_at < LEVELS_TURN_OFF_GAP) || !settings.levels) return std::nullopt;
        start_levels_sync(state, runtime, identity, settings, true, unix_now);
        return std::nullopt;
    }
    const auto interval = state.retry_soon ? LEVELS_RETRY : LEVELS_PERIOD;
    if (state.synced_at && now - *state.synced_at < interval) {
        if (!state.first_claim_at) return std::nullopt;
        // Counts from the later of the first claim and the last sync. With a sync at second 100, a
        // claim at 101 is ready at 104; claims at 200 and 202 go together at 203.
        const task::SteadyTime ready = std::max(*state.first_claim_at, *state.synced_at) + LEVELS_CLAIM_HOLD;
        if (now < ready) return ready - now;
    }
    start_levels_sync(state, runtime, identity, settings, false, unix_now);
    return std::nullopt;
}

// The level form comes first because there the amount is a level, not XP. The reasons are joined
// with commas in the order of the achievements list.
std::string level_notice_text(const LevelNotice& notice) {
    const std::string amount = std::to_string(notice.amount);
    if (notice.level_up) return tr_format("Level up! You are now level {level}", {{"level", amount}});
    if (notice.reasons.empty()) return tr_format("+{xp} XP", {{"xp", amount}});
    std::string reasons;
    for (const documents::Challenge& challenge : notice.reasons) {
        if (!reasons.empty()) reasons += ", ";
        reasons += challenge_title(challenge);
    }
    return tr_format("+{xp} XP: {reasons}", {{"xp", amount}, {"reasons", reasons}});
}

}  // namespace tolvenar::levels
