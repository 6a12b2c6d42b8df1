/*
 * Drives the rooms of the saved communities, one pass per call: it picks those shown, in a call,
 * open as a page or already held, creates or refreshes their records, steps them and lets go of
 * those no longer needed. It has to be called pass after pass, since lingering rooms and the
 * archive writer are stepped from here. What the steps report about charters and decrees is
 * queued, then applied to the settings once the loop over them has ended, and the result tells
 * whether they changed.
 */
#include "communities/channel_room/channel_driver.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "communities/channel_room/community_record.h"
#include "communities/channel_room/community_step.h"
#include "communities/channel_room/member_actions.h"
#include "communities/charter_refresh.h"
#include "communities/store/archive.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "encoding/hex.h"
#include "text/text_rules.h"

namespace tolvenar::communities {

namespace {

using settings_store::SavedCommunity;

// Changes to the saved communities wait here until the loop is done, because applying them writes
// to the same list the loop holds references into.
struct Queued {
    std::vector<std::pair<CommunityId, community::SignedCharter>> charters;
    std::vector<std::pair<CommunityId, std::vector<community::SignedDecree>>> decrees;
};

// The id as the keys text begins with it, without the curve check: enough
// to tell that a community is neither wanted nor held, which most are in
// most frames. The full check runs for the others.
std::optional<CommunityId> leading_id(std::string_view keys) {
    if (keys.size() != 128) return std::nullopt;
    CommunityId id;
    if (encoding::hex_decode_into(keys.substr(0, 64), id).is_error()) return std::nullopt;
    return id;
}

bool same_community(const std::optional<ChannelRef>& ref, const CommunityId& id) { return ref && ref->first == id; }

std::uint64_t unread_total(const community::ChannelStore& store) {
    // The start value is 64 bits wide because accumulate keeps its sum in that type; a plain 0
    // would add up in int.
    return std::accumulate(store.unread.begin(), store.unread.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const auto& entry) { return sum + entry.second; });
}

std::optional<std::string> trimmed_relay(const std::string& url) {
    const std::string_view trimmed = text::trim_white_space(url);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

void set_viewing(CommunityRooms& live, const CommunityUiState& state, const CommunityId& id,
                 const std::optional<CommunityId>& shown) {
    // Cleared ahead of the early returns, so that a community gone from the screen does not keep
    // the channel viewed in an earlier pass.
    live.store.viewing.reset();
    if (shown != id && !same_community(state.open_channel_page, id)) return;
    const auto selected = state.selected_channels.find(id);
    if (selected == state.selected_channels.end()) return;
    live.store.viewing = selected->second;
    // Repeated each pass while the channel is in view. It also keeps unread_total from holding the
    // record for messages already on screen.
    live.store.unread.erase(selected->second);
}

void queue_outcomes(Queued& queued, const CommunityId& id, std::vector<ChannelRoomOutcome>& outcomes) {
    for (ChannelRoomOutcome& outcome : outcomes) {
        if (auto* charter = std::get_if<outcome::NewerCharter>(&outcome))
            queued.charters.emplace_back(id, std::move(charter->charter));
        else if (auto* accepted = std::get_if<outcome::DecreesAccepted>(&outcome))
            queued.decrees.emplace_back(id, std::move(accepted->decrees));
    }
}

// Stores the decrees that change the charter and are not stored yet, the
// newest MAX_STORED_DECREES kept; true when anything was stored.
bool store_decrees(std::vector<SavedCommunity>& saved, const CommunityId& id,
                   const std::vector<community::SignedDecree>& decrees, const task::WallClock& clock) {
    SavedCommunity* community = nullptr;
    for (SavedCommunity& candidate : saved) {
        const auto keys = parse_community_keys_hex(candidate.keys.view());
        if (keys && keys->id == id) {
            community = &candidate;
            break;
        }
    }
    if (!community) return false;
    const auto derived = community_state_cached(*community, clock);
    if (!derived) return false;
    // A working copy that carries the effect of each decree accepted so far, so the order of the
    // decrees counts: one that changes nothing at its turn is left out, even if it would have
    // changed the charter earlier.
    community::Charter charter = derived->charter;
    const std::uint64_t now_ms = community::unix_time_ms(clock);
    bool changed = false;
    for (const community::SignedDecree& decree : decrees) {
        std::string hex = to_hex_lower(community::encode_signed_decree(decree));
        if (std::find(community->decrees.begin(), community->decrees.end(), hex) != community->decrees.end())
            continue;
        community::Charter next = community::apply_decree(charter, id, decree, now_ms);
        if (next == charter) continue;
        charter = std::move(next);
        community->decrees.push_back(std::move(hex));
        changed = true;
    }
    // New decrees are appended, so the front holds the earliest stored. With two over the limit,
    // the first two go. The check also keeps the subtraction from reaching before the beginning.
    if (community->decrees.size() > MAX_STORED_DECREES)
        community->decrees.erase(community->decrees.begin(),
                                 community->decrees.end() - static_cast<std::ptrdiff_t>(MAX_STORED_DECREES));
    return changed;
}

}  // namespace

bool sync_community_channels(CommunityUiState& state, const DriverContext& context, settings_store::Stored& settings) {
    // The steps below copy the own profile, so without one the pass ends before any room or the
    // archive writer is touched.
    if (!state.own_profile) return false;
    // Read once, so that all records stepped in this pass share the same time.
    const community::StoreNow now = community::store_now(*context.steady, *context.wall);
    std::optional<CommunityId> shown;
    // The mark of the shown community stays good for SHOWN_FRAMES passes: set in pass 10, it still
    // counts in pass 10 + SHOWN_FRAMES and lapses in the one after.
    if (state.shown_community && state.shown_community->second + SHOWN_FRAMES >= context.pass)
        shown = state.shown_community->first;
    const std::optional<std::string> relay = trimmed_relay(settings.relay_url);

    std::set<CommunityId> kept;
    std::set<CommunityId> driven;
    Queued queued;
    for (const SavedCommunity& saved : settings.communities) {
        const auto leading = leading_id(saved.keys.view());
        if (!leading) continue;
        const bool wanted = shown == *leading || same_community(state.call_channel, *leading) ||
                            same_community(state.open_channel_page, *leading);
        auto record = state.rooms.find(*leading);
        // Neither wanted nor held: nothing would happen to it below.
        if (!wanted && record == state.rooms.end()) continue;
        // The id enters driven before the checks that follow, so if the first of two entries fails
        // them, the second is not tried in its place.
        const auto id = community_invite_id(saved.keys.view());
        // A community saved twice is driven once, by its first entry.
        if (!id || !driven.insert(*id).second) continue;
        auto derived = community_state_cached(saved, *context.wall);
        if (!derived || derived->charter.dissolved || state.blocked_communities.contains(*id)) continue;
        if (record == state.rooms.end()) {
            auto made = create_community_record(state.identity.get(), saved, *derived, now);
            // Nothing was put into rooms, so the next pass tries again as long as the community is
            // still wanted.
            if (!made) continue;
            record = state.rooms.emplace(*id, std::move(*made)).first;
        }
        CommunityRooms& live = record->second;
        set_viewing(live, state, *id, shown);
        live.decrees = decode_saved_decrees(saved.decrees);
        // Moved last, after the checks and the record's creation have used it; from here on the
        // state is read through live.charter.
        live.charter = std::move(derived);

        StepContext step;
        step.wanted = wanted;
        step.now = now;
        step.repaint = context.repaint;
        step.tasks = context.tasks;
        step.opener = context.opener;
        step.own_profile = *state.own_profile;
        step.relay_url = relay;
        step.hide_ip = settings.hide_ip;
        step.idle_timeout = context.idle_timeout;
        step.archive = &state.archive_writer;
        std::vector<ChannelRoomOutcome> outcomes;
        community_room_step(live, step, outcomes);
        queue_outcomes(queued, *id, outcomes);

        // Unread counts live in the record and would vanish with it, so a room that is no longer
        // needed still stays while any are left.
        if (keeps_room(live, step) || unread_total(live.store) > 0) {
            kept.insert(*id);
            continue;
        }
        save_community_messages(live.store, live.charter->charter, state.archive_writer);
        close_room_in_background(live, *context.tasks);
    }
    // Let go after the linger (saved above), or gone from the settings,
    // without a state, dissolved or blocked (released unsaved).
    for (auto it = state.rooms.begin(); it != state.rooms.end();) {
        if (kept.contains(it->first)) {
            ++it;
            continue;
        }
        close_room_in_background(it->second, *context.tasks);
        it = state.rooms.erase(it);
    }

    // Runs after the loop, so that messages handed to the writer by this pass's saves are already
    // with it.
    for (std::string& text : state.archive_writer.step(*context.tasks, context.repaint, now.steady))
        state.notices.push_back({std::move(text), false});

    bool changed = false;
    // Charters go before decrees, because store_decrees derives its starting charter from the
    // saved entry as it stands by then. The |= also matters: unlike a short-circuiting ||, it
    // applies each queued item even after an earlier one reported a change.
    for (auto& [id, charter] : queued.charters)
        changed |= apply_fetched_charter(state, settings.communities, id, FetchedCharter{std::move(charter), 0},
                                         now.steady, *context.wall);
    for (const auto& [id, decrees] : queued.decrees)
        changed |= store_decrees(settings.communities, id, decrees, *context.wall);
    return changed;
}

}  // namespace tolvenar::communities
