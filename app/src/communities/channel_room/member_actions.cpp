/*
 * Carries out a member's own changes to a community, working on its saved form and on its room if
 * one is open. Ordinary changes are decrees: each action is signed, tried on a working charter,
 * saved if it changed something, and broadcast in batches. Removing a member takes that path too,
 * unless this device holds the owner's key, in which case a new charter is sealed and its id
 * marked for republishing. Decree times come from one counter shared by the whole process.
 */
#include "communities/channel_room/member_actions.h"

#include <algorithm>
#include <atomic>

#include "communities/channel_room/room_events.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "i18n/i18n.h"

namespace tolvenar::communities {

namespace {

// The highest decree time given out so far, for all communities together; next_decree_time never
// lowers it.
std::atomic<std::uint64_t> last_decree_time{0};

Failure<std::string> refusal(std::string_view english) { return fail(std::string(tr(english))); }

// Sends the run's decrees together: the room's allowance for community
// data would drop most of a run sent one payload a decree.
void send_decrees(CommunityRoomsMap& rooms, const community::CommunityId& id,
                  const std::vector<community::SignedDecree>& made) {
    // With no room open nothing is sent, but the decrees are already in the saved community by
    // then.
    auto found = rooms.find(id);
    if (found == rooms.end() || !found->second.room) return;
    for (std::size_t at = 0; at < made.size(); at += DECREE_BATCH_LIMIT) {
        // The last batch may be short: if the limit were 4, ten decrees would go as 4, 4 and 2.
        const std::size_t end = std::min(made.size(), at + DECREE_BATCH_LIMIT);
        community::payload::Decrees batch;
        batch.decrees.assign(made.begin() + static_cast<std::ptrdiff_t>(at),
                             made.begin() + static_cast<std::ptrdiff_t>(end));
        broadcast_channel_sync(found->second, batch);
    }
}

// Lets remove_community_member tell a removal that was already in force from one that had no
// effect. A missing community or state counts as not removed.
bool already_removed(const std::vector<settings_store::SavedCommunity>& communities, const community::CommunityId& id,
                     community::MemberMark mark, const task::WallClock& clock) {
    const settings_store::SavedCommunity* community = communities::find_saved_community(communities, id);
    if (!community) return false;
    const auto state = communities::community_state_cached(*community, clock);
    return state && std::find(state->charter.removed.begin(), state->charter.removed.end(), mark) !=
                        state->charter.removed.end();
}

}  // namespace

std::optional<CommunitySigner> community_signer(const identity::IdentityKey* identity,
                                                const settings_store::SavedCommunity& community) {
    auto keys = communities::parse_community_keys_hex(community.keys.view());
    if (!keys) return std::nullopt;
    // A community's id is its owner's public key, so a saved owner key that does not match the id
    // is passed over and the member's own key is used instead.
    if (auto owner = communities::saved_community_owner_key(community);
        owner && constant_time_equal(owner->public_key(), keys->id)) {
        return CommunitySigner{std::make_shared<const crypto::Ed25519KeyPair>(std::move(*owner)), std::move(*keys),
                               true};
    }
    if (!identity) return std::nullopt;
    // Derived from the identity's seed and the community id together, so the member's key is tied
    // to this community.
    auto key = community::community_identity_key(identity->seed(), keys->id);
    return CommunitySigner{std::make_shared<const crypto::Ed25519KeyPair>(std::move(key)), std::move(*keys), false};
}

std::uint64_t next_decree_time(std::uint64_t now_ms) {
    std::uint64_t last = last_decree_time.load();
    for (;;) {
        // Keeps times rising even within one millisecond: with last at 1000, a call at 1000 gets
        // 1001, while a call at 5000 gets 5000. The result is never below now_ms, so the
        // subtraction that follows cannot wrap.
        std::uint64_t next = std::max(now_ms, last + 1);
        // Past the verifiers' bound the decree would be dropped unseen.
        if (next - now_ms > community::DECREE_CLOCK_SKEW_MS) next = now_ms;
        // A failed exchange reloads last, and the loop works the time out again from the newer
        // value. Storing the maximum keeps the counter from falling when the skew bound has
        // brought next back to now_ms.
        if (last_decree_time.compare_exchange_weak(last, std::max(last, next))) return next;
    }
}

// Stops at the first action the signer may not do and returns the refusal, yet the decrees made
// before it stay saved and are still sent. An error therefore does not mean that nothing changed.
Result<std::size_t, std::string> run_community_decrees(const identity::IdentityKey* identity,
                                                       std::vector<settings_store::SavedCommunity>& communities,
                                                       CommunityRoomsMap& rooms, const community::CommunityId& id,
                                                       std::vector<community::DecreeAction> actions,
                                                       const task::WallClock& clock) {
    settings_store::SavedCommunity* community = communities::find_saved_community(communities, id);
    if (!community) return refusal("That community is no longer here");
    const auto signer = community_signer(identity, *community);
    if (!signer) return refusal("That community is no longer here");
    const auto state = communities::community_state_cached(*community, clock);
    if (!state) return refusal("Its details have not arrived yet");

    // Each action is judged, signed and applied against the charter left by the ones before it, so
    // an earlier action in the run can alter what a later one is permitted to do.
    community::Charter working = state->charter;
    std::vector<community::SignedDecree> made;
    std::optional<Failure<std::string>> refused;
    for (community::DecreeAction& action : actions) {
        const std::uint32_t bit = roles::decree_permission(community::decree_kind(action));
        if ((community::charter_permissions_of(working, id, signer->key->public_key()) & bit) == 0) {
            refused = refusal("You don't have permission to do that");
            break;
        }
        const std::uint64_t now = community::unix_time_ms(clock);
        community::SignedDecree decree =
            community::sign_decree(*signer->key, id, working.revision, next_decree_time(now), std::move(action));
        community::Charter changed = community::apply_decree(working, id, decree, now);
        // A decree without effect is neither saved, sent nor counted, so a run can succeed with a
        // result of 0.
        if (changed == working) continue;
        working = std::move(changed);
        community->decrees.push_back(communities::to_hex_lower(community::encode_signed_decree(decree)));
        made.push_back(std::move(decree));
    }
    send_decrees(rooms, id, made);
    // Drops the oldest from the front: with a limit of 64 and 70 stored, the first 6 go. The room
    // has already been sent the full run from made, which this does not touch.
    if (community->decrees.size() > MAX_STORED_DECREES)
        community->decrees.erase(community->decrees.begin(),
                                 community->decrees.end() - static_cast<std::ptrdiff_t>(MAX_STORED_DECREES));
    if (refused) return std::move(*refused);
    return made.size();
}

Result<void, std::string> remove_community_member(const identity::IdentityKey* identity,
                                                  std::vector<settings_store::SavedCommunity>& communities,
                                                  CommunityRoomsMap& rooms, const community::CommunityId& id,
                                                  const community::MemberKey& member,
                                                  std::set<community::CommunityId>& republish,
                                                  const task::WallClock& clock) {
    const community::MemberMark mark = community::member_mark(member);
    settings_store::SavedCommunity* community = communities::find_saved_community(communities, id);
    std::optional<crypto::Ed25519KeyPair> owner;
    if (community) owner = communities::saved_community_owner_key(*community);
    // A community that was not found also lands here, since owner is then empty, and
    // run_community_decrees refuses it. Past this block the community pointer is therefore known
    // to be set.
    if (!owner || !constant_time_equal(owner->public_key(), id)) {
        auto ran =
            run_community_decrees(identity, communities, rooms, id, {community::decree::RemoveMember{mark}}, clock);
        if (!ran) return fail(ran.release_error());
        // A decree that changed nothing did not remove them: the owner and
        // the role holders cannot be removed by a decree. Already removed
        // is done.
        if (*ran == 0 && !already_removed(communities, id, mark, clock))
            return refusal("You don't have permission to do that");
        return {};
    }
    const auto state = communities::community_state_cached(*community, clock);
    if (!state) return refusal("Its details have not arrived yet");
    community::Charter charter = state->charter;
    if (std::find(charter.removed.begin(), charter.removed.end(), mark) == charter.removed.end()) {
        // When the list is full its oldest mark makes room for the new one, so it stays within
        // MAX_REMOVED, and that older mark is no longer listed.
        if (charter.removed.size() >= community::MAX_REMOVED) charter.removed.erase(charter.removed.begin());
        charter.removed.push_back(mark);
    }
    auto sealed = community::seal_charter(*owner, std::move(charter), &*state, community::unix_time_ms(clock));
    if (!sealed) return fail(tr_message(community::charter_error_text(sealed.error())));
    // Raises last_channel to the highest channel id in the charter and never lowers it: 5 with
    // channels 2 and 7 becomes 7, while 5 with channels 2 and 3 stays 5.
    for (const community::Channel& channel : sealed->charter.channels)
        community->last_channel = std::max(community->last_channel, channel.id);
    community->charter = communities::to_hex_lower(community::encode_signed_charter(*sealed));
    // Reached only once the new charter is saved. This path sends nothing itself; it just records
    // the id for the caller.
    republish.insert(id);
    return {};
}

}  // namespace tolvenar::communities
