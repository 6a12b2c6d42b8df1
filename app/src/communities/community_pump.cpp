/*
 * Once per frame, takes in what the background jobs sent back, brings the saved communities up to
 * date and returns the notices to show, with a flag telling whether the settings changed. Events
 * are applied first; then decrees are pruned or folded, own rights worked out, member actions
 * carried out and long-dissolved communities dropped, and new jobs are scheduled last. The steps
 * share the UI state and the settings' community list. A table of facts, matched to that list by
 * position, spares reading unchanged charters again. An edit to the list makes the table stale, so
 * the steps that read it refresh it first.
 */
#include "communities/community_pump.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "communities/channel_room/member_actions.h"
#include "communities/charter_refresh.h"
#include "communities/picture_store.h"
#include "communities/store/archive.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "codec/compact.h"
#include "community/keys.h"
#include "i18n/i18n.h"
#include "text/text_rules.h"

namespace tolvenar::communities {

namespace {

using settings_store::SavedCommunity;

// The owner key only when it is this community's: a key of another one
// would seal a charter nobody can open.
std::optional<crypto::Ed25519KeyPair> own_owner_key(const SavedCommunity& saved, const CommunityId& id) {
    auto owner = saved_community_owner_key(saved);
    // A community's id is its owner's public key, so this comparison is enough to tell whether the
    // key belongs to it.
    if (!owner || !constant_time_equal(owner->public_key(), id)) return std::nullopt;
    return owner;
}

// None stands for text that is not hex or does not decode as a decree. The callers treat that like
// an overtaken decree and drop it.
std::optional<std::uint64_t> decree_base(std::string_view text) {
    const auto bytes = decode_hex(text);
    if (!bytes) return std::nullopt;
    codec::CompactReader reader(*bytes);
    auto decree = community::decode_signed_decree(reader);
    if (!decree) return std::nullopt;
    return decree->base_revision;
}

// Whatever is neither a found room nor a member preview reads as an empty room.
ChannelRoomState as_room_state(const community::ChannelRoomLookup& lookup) {
    if (std::holds_alternative<community::RoomFound>(lookup)) return channel_room_state::Live{};
    if (const auto* preview = std::get_if<records::MemberPreview>(&lookup))
        return channel_room_state::LiveWithNames{preview->names, preview->member_count};
    return channel_room_state::Nobody{};
}

// Stores a freshly sealed charter in the saved community and asks for its
// publication.
void store_sealed(CommunityUiState& state, SavedCommunity& saved, const CommunityId& id,
                  const community::SignedCharter& sealed) {
    // `last_channel` only grows: with 7 stored and channels 2 and 5 in the charter it stays 7, so
    // the number of a deleted channel is still remembered. A charter without channels leaves it
    // alone.
    std::uint16_t highest = 0;
    for (const community::Channel& channel : sealed.charter.channels) highest = std::max(highest, channel.id);
    saved.last_channel = std::max(saved.last_channel, highest);
    // The new text no longer equals the one kept in the facts, so the next refresh reads this
    // community again.
    saved.charter = to_hex_lower(community::encode_signed_charter(sealed));
    state.republish.insert(id);
}

// Visitor for the job events. They arrive by non-const reference so that their contents can be
// moved out. Where a job has an in-flight mark, the mark is cleared before the result is looked
// at; a failed job would otherwise count as running for good. `changed` covers the settings alone,
// not the UI state.
struct EventApplier {
    CommunityUiState& state;
    settings_store::Stored& settings;
    task::SteadyTime now;
    const task::WallClock& wall;
    bool changed = false;

    void operator()(event::CharterFetched& e) {
        state.charter_fetching.erase(e.community);
        changed |= apply_fetched_charter(state, settings.communities, e.community, std::move(e.fetched), now, wall);
    }
    void operator()(event::Published& e) {
        state.publishing.erase(e.community);
        // A failed publication must not count as a recent one, which would hold back the next
        // attempt. Without the entry the community is treated as never published.
        if (!e.ok) state.published_at.erase(e.community);
    }
    void operator()(event::ChannelCode& e) {
        // Cleared before the check below, so that leaving the community does not block later
        // derivations.
        state.code_deriving = false;
        // A community left while its code was derived keeps none.
        if (!find_saved_community(settings.communities, e.community)) return;
        state.channel_codes[{e.community, e.channel}] = {std::move(e.code), std::move(e.key)};
    }
    void operator()(event::RoomResolved& e) {
        const ChannelRef key{e.community, e.channel};
        state.room_lookups_running.erase(key);
        // The time is kept with the answer, and a later answer for the same channel replaces both.
        state.channel_rooms[key] = {as_room_state(e.result), now};
    }
    void operator()(event::JoinCharter& e) {
        // Closed meanwhile, or the answer for an invite opened before this one.
        if (!state.pending_invite || state.pending_invite->keys.id != e.community) return;
        // The search is over even when nothing was found; a charter already in the preview then
        // stays.
        state.pending_invite->looking = false;
        if (e.fetched) state.pending_invite->charter = std::move(e.fetched->charter);
    }
    void operator()(event::PictureFetched& e) {
        state.pictures_fetching.erase(e.picture);
        // Missing bytes and a failed write end the same way: the picture is not asked for again
        // until the retry time set below.
        if (e.bytes && write_community_picture(*e.bytes)) {
            // The next drawing loads the new file.
            state.picture_cache.erase(e.picture);
            return;
        }
        state.picture_retry[e.picture] = now + PICTURE_RETRY_S;
    }
    void operator()(event::ReportSent& e) {
        if (auto notice = apply_report_sent(state.community_report, e)) state.notices.push_back({std::move(*notice), true});
    }
};

// The facts hold this keyed hash instead of another copy of the secret keys text. Charter and
// decrees are compared as plain text.
std::uint64_t keys_digest(const CommunityUiState& state, const SavedCommunity& saved) {
    const std::string_view keys = saved.keys.view();
    return community::siphash13(state.facts_key,
                                std::span(reinterpret_cast<const std::uint8_t*>(keys.data()), keys.size()));
}

// Keys, charter and decrees, told apart the way the state memo tells them.
std::uint64_t texts_digest(const CommunityUiState& state, const SavedCommunity& saved) {
    return saved_texts_digest(state.facts_key, saved);
}

// Brings the facts of every saved community up to date: those whose texts
// did not change since they were read are kept as they are, and those
// whose texts were read before come from then.
void refresh_facts(CommunityUiState& state, const std::vector<SavedCommunity>& communities,
                   const task::WallClock& wall) {
    // Entry `at` belongs to the community at the same position. After a removal or a reordering
    // the entries may describe a different community, which the comparison below notices.
    state.saved_facts.resize(communities.size());
    for (std::size_t at = 0; at < communities.size(); ++at) {
        const SavedCommunity& saved = communities[at];
        SavedCommunityFacts& facts = state.saved_facts[at];
        const std::uint64_t digest = keys_digest(state, saved);
        // The usual case in a frame where nothing changed. The identity is compared by pointer,
        // because rights and removal depend on it: a new identity object forces a new reading even
        // with the same texts.
        if (facts.keys_digest == digest && facts.charter == saved.charter && facts.decrees == saved.decrees &&
            facts.identity == state.identity.get())
            continue;
        const std::uint64_t texts = texts_digest(state, saved);
        auto& kept = state.facts_by_texts;
        if (facts.texts_digest) {
            // Keeps the memo bounded: with three communities it is emptied on reaching six entries
            // plus the floor. Losing it costs only a new reading.
            if (kept.size() >= 2 * communities.size() + COMMUNITY_MEMO_FLOOR) kept.clear();
            // Copied out first, so that the map key does not refer into the facts being moved.
            const std::uint64_t replaced = *facts.texts_digest;
            kept.insert_or_assign(replaced, std::move(facts));
        }
        // If communities A and B swap places, position 0 sets A's facts aside and reads B anew;
        // position 1 then sets B's aside and takes A's back. Facts read under another identity are
        // not reused.
        if (auto known = kept.find(texts); known != kept.end() && known->second.identity == state.identity.get()) {
            facts = std::move(known->second);
            kept.erase(known);
            continue;
        }
        SavedCommunityFacts fresh;
        fresh.texts_digest = texts;
        fresh.keys_digest = digest;
        fresh.charter = saved.charter;
        fresh.decrees = saved.decrees;
        fresh.identity = state.identity.get();
        fresh.id = community_invite_id(saved.keys.view());
        // When no state can be worked out, the fields below keep their defaults. The entry is
        // stored all the same, so an unreadable community is not tried again until its texts or
        // the identity change.
        fresh.derived = community_state_cached(saved, wall);
        if (fresh.derived) {
            for (const std::string& text : saved.decrees) {
                const auto base = decree_base(text);
                // With the charter at revision 100, a decree based on 99 is due for pruning and
                // one based on 100 stays. Only those that stay count towards `highest_base`.
                if (!base || *base < fresh.derived->charter.revision) fresh.decrees_to_prune = true;
                else fresh.highest_base = std::max(fresh.highest_base, *base);
            }
            if (fresh.id) fresh.owner_key = own_owner_key(saved, *fresh.id).has_value();
            // The removed list is checked against the key this identity uses in this one
            // community. The owner is not looked up in it.
            if (fresh.id && !fresh.owner_key && fresh.identity)
                fresh.removed = community::marks_contain_member(
                    fresh.derived->charter.removed,
                    community::community_identity_key(fresh.identity->seed(), *fresh.id).public_key());
            // Permissions and role are those of the key this device would sign with here. Without
            // a signer both stay empty, and the community gets no entry in the own rights.
            if (const auto signer = community_signer(state.identity.get(), saved)) {
                const auto key = signer->key->public_key();
                fresh.permissions =
                    community::charter_permissions_of(fresh.derived->charter, signer->keys.id, key);
                if (auto role = community::charter_role_of(fresh.derived->charter, key)) fresh.role = role->name;
            }
        }
        facts = std::move(fresh);
    }
}

// Decrees a newer charter has overtaken go; the owner's machine folds the
// rest into a new revision. True when the settings changed.
bool prune_and_fold(CommunityUiState& state, std::vector<SavedCommunity>& communities, const task::WallClock& wall) {
    refresh_facts(state, communities, wall);
    bool changed = false;
    struct Fold {
        CommunityId id;
        std::uint64_t highest_base = 0;
    };
    // Folds are collected by id first and sealed after the loop, since sealing rewrites the saved
    // texts that the facts were read from.
    std::vector<Fold> folds;
    for (std::size_t at = 0; at < communities.size(); ++at) {
        SavedCommunity& saved = communities[at];
        const SavedCommunityFacts& facts = state.saved_facts[at];
        if (saved.decrees.empty() || !facts.derived) continue;
        if (facts.decrees_to_prune) {
            const std::uint64_t revision = facts.derived->charter.revision;
            // The same test that set `decrees_to_prune`; the two must stay alike, or decrees would
            // be flagged without going, or go without being flagged.
            std::erase_if(saved.decrees, [&](const std::string& text) {
                const auto base = decree_base(text);
                return !base || *base < revision;
            });
            changed = true;
        }
        // `highest_base` still holds after the pruning above, because it left out the decrees just
        // erased.
        if (!saved.decrees.empty() && facts.id && facts.owner_key) folds.push_back({*facts.id, facts.highest_base});
    }
    // Set ahead of the loop because a fold changes the saved community either way: it gets a new
    // charter or loses its decrees.
    if (!folds.empty()) changed = true;
    for (const Fold& fold : folds) {
        SavedCommunity* saved = find_saved_community(communities, fold.id);
        if (!saved) continue;
        const auto owner = own_owner_key(*saved, fold.id);
        // Read again instead of taken from the facts, which were worked out before the pruning.
        const auto derived = community_state_cached(*saved, wall);
        std::optional<community::SignedCharter> sealed;
        if (owner && derived) {
            // Above every folded decree's base, or a decree made ahead of
            // this clock would survive the seal and be folded again.
            const std::uint64_t at = std::max(community::unix_time_ms(wall), fold.highest_base + 1);
            // With the clock at 5000 and a highest base of 7000, the charter is sealed at 7001, so
            // the next pass finds 7000 below the revision and prunes that decree.
            auto made = community::seal_charter(*owner, derived->charter, &*derived, at);
            if (made) sealed = made.release_value();
        }
        // A successful seal leaves the decrees in place; the next pass finds them overtaken and
        // removes them. After a failure they are cleared at once, or the same fold would be tried
        // in each frame.
        if (sealed) store_sealed(state, *saved, fold.id, *sealed);
        else saved->decrees.clear();  // not tried again
    }
    return changed;
}

// Runs after the pruning and folding, so that rights follow the charter as it stands now. Both
// maps are built from nothing, so a community that has gone or lost its rights leaves no entry
// behind.
void rebuild_own_rights(CommunityUiState& state, const std::vector<SavedCommunity>& communities,
                        const task::WallClock& wall) {
    refresh_facts(state, communities, wall);
    std::map<CommunityId, std::uint32_t> permissions;
    std::map<CommunityId, std::string> roles;
    for (const SavedCommunityFacts& facts : state.saved_facts) {
        if (!facts.id || !facts.permissions) continue;
        // If two saved entries share an id, the first one decides.
        permissions.try_emplace(*facts.id, *facts.permissions);
        if (facts.role) roles.try_emplace(*facts.id, *facts.role);
    }
    if (permissions != state.own_permissions) state.own_permissions = std::move(permissions);
    if (roles != state.role_names) state.role_names = std::move(roles);
}

void warn_notice(CommunityUiState& state, std::string text) { state.notices.push_back({std::move(text), false}); }

bool carry_out_member_actions(CommunityUiState& state, std::vector<SavedCommunity>& communities,
                              const task::WallClock& wall) {
    bool changed = false;
    // The queue is emptied before the work starts, so an action is tried once. A refused one ends
    // in a notice, or silently, and does not come back in the next frame.
    for (CommunityMemberAction& action : std::exchange(state.member_actions, {})) {
        if (auto* set_role = std::get_if<member_action::SetRole>(&action)) {
            SavedCommunity* saved = find_saved_community(communities, set_role->community);
            if (!saved) {
                warn_notice(state, std::string(tr("That community is no longer here")));
                continue;
            }
            // A role change is sealed into a new charter right here, which takes the owner key. A
            // removal goes through `remove_community_member` with the identity instead.
            const auto owner = own_owner_key(*saved, set_role->community);
            if (!owner) {
                warn_notice(state, std::string(tr("Only its owner can change it")));
                continue;
            }
            const auto derived = community_state_cached(*saved, wall);
            if (!derived) {
                warn_notice(state, std::string(tr("Its details have not arrived yet")));
                continue;
            }
            // A copy, because `derived` is also passed to the sealing as the charter that came
            // before.
            community::Charter charter = derived->charter;
            community::set_member_role_entry(charter, set_role->member, set_role->role);
            auto sealed = community::seal_charter(*owner, std::move(charter), &*derived, community::unix_time_ms(wall));
            if (!sealed) {
                warn_notice(state, tr_message(community::charter_error_text(sealed.error())));
                continue;
            }
            store_sealed(state, *saved, set_role->community, *sealed);
            changed = true;
            continue;
        }
        auto& removal = std::get<member_action::Remove>(action);
        const SavedCommunity* saved = find_saved_community(communities, removal.community);
        if (!saved) continue;
        const auto keys = parse_community_keys_hex(saved->keys.view());
        if (!keys) continue;
        auto removed = remove_community_member(state.identity.get(), communities, state.rooms, keys->id,
                                               removal.member, state.republish, wall);
        if (!removed) {
            warn_notice(state, removed.release_error());
            continue;
        }
        changed = true;
        state.notices.push_back(
            {tr_format("{name} can no longer join the community", {{"name", removal.name}}), true});
    }
    return changed;
}

// With a relay of the user's own there is no directory client, and the pump then schedules no
// community jobs. Once the setting is blank again, a client is made as soon as a link exists, and
// it is kept from then on.
void keep_directory(CommunityUiState& state, const settings_store::Stored& settings,
                    const records::PublishingEndpoint* link) {
    if (!text::trim_white_space(settings.relay_url).empty()) {
        state.own_relay = true;
        state.directory.reset();
        return;
    }
    state.own_relay = false;
    if (state.directory || !link) return;
    // A failure is asked again in the next frame.
    auto client = records::directory_client(*link);
    if (client) state.directory = std::make_shared<const records::DirectoryClient>(client.release_value());
}

bool forget_dissolved(CommunityUiState& state, std::vector<SavedCommunity>& communities, const task::WallClock& wall) {
    const std::uint64_t now_ms = community::unix_time_ms(wall);
    // A clock before 1970 reads 0: nothing is old then.
    if (now_ms == 0) return false;
    refresh_facts(state, communities, wall);
    // Marked by position first and erased afterwards: erasing during the walk would shift the list
    // against the facts.
    std::vector<bool> forgotten(communities.size(), false);
    bool any = false;
    for (std::size_t at = 0; at < communities.size(); ++at) {
        const auto& derived = state.saved_facts[at].derived;
        if (!derived || !derived->charter.dissolved) continue;
        // A revision is also the sealing time in milliseconds, so it tells how long ago the
        // community was dissolved.
        const std::uint64_t revision = derived->charter.revision;
        // The subtraction is unsigned. A revision ahead of this clock, say 5000 against 3000,
        // would wrap to a huge age and drop the community at once; it counts as age 0 instead.
        const std::uint64_t age = revision > now_ms ? 0 : now_ms - revision;
        forgotten[at] = age >= DISSOLVED_KEEP_MS;
        any |= forgotten[at];
    }
    if (!any) return false;
    std::size_t at = 0;
    // The predicate ignores its argument and counts positions, relying on one visit per element in
    // list order. The counter is captured by reference, so copies of the lambda share it.
    std::erase_if(communities, [&](const SavedCommunity&) { return forgotten[at++]; });
    return true;
}

// Pictures no saved charter names: only files and links named "*.jpg"
// go, a link itself and never what it points at.
void sweep_stray_pictures(const std::vector<SavedCommunity>& communities, const task::WallClock& wall) {
    // The names are built the same way as the file names, lower-case hex of the picture id plus
    // ".jpg", so a plain text comparison finds the files in use.
    std::set<std::string> kept;
    for (const SavedCommunity& saved : communities)
        if (const auto derived = community_state_cached(saved, wall); derived && derived->charter.picture)
            kept.insert(to_hex_lower(derived->charter.picture->id) + ".jpg");
    const auto folder = communities_folder();
    if (!folder) return;
    std::error_code error;
    // With the error code, a folder that cannot be opened ends the sweep quietly instead of
    // throwing.
    std::filesystem::directory_iterator entries(*folder, error);
    if (error) return;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".jpg") || kept.contains(name)) continue;
        // Looks at the link itself, so a dangling link is still recognised as one and removed.
        const auto status = entry.symlink_status(error);
        if (error) continue;
        // A folder whose name happens to end in ".jpg" is left alone.
        if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_symlink(status)) continue;
        (void)::unlink(entry.path().c_str());
    }
}

}  // namespace

// Returns null when the position is past the table or the entry was read from other texts, for
// example after the list shifted. Otherwise the pointer leads into `saved_facts`, so it must not
// be kept across a refresh. The identity is not compared here.
const SavedCommunityFacts* current_saved_facts(const CommunityUiState& state, const SavedCommunity& saved,
                                               std::size_t at) {
    if (at >= state.saved_facts.size()) return nullptr;
    const SavedCommunityFacts& facts = state.saved_facts[at];
    if (facts.keys_digest != keys_digest(state, saved) || facts.charter != saved.charter ||
        facts.decrees != saved.decrees)
        return nullptr;
    return &facts;
}

// Uses the facts when they are current. If not, it works out the id and the state itself, and the
// state only when the keys yield an id. It may hold a pointer into the facts, so it must not
// outlive their next refresh.
SavedCommunityRead::SavedCommunityRead(const CommunityUiState& state, const SavedCommunity& saved, std::size_t at,
                                       const task::WallClock& clock)
    : m_facts(current_saved_facts(state, saved, at)) {
    if (m_facts) return;
    m_id = community_invite_id(saved.keys.view());
    if (m_id) m_derived = community_state_cached(saved, clock);
}

void refresh_saved_facts(CommunityUiState& state, const std::vector<SavedCommunity>& saved,
                         const task::WallClock& wall) {
    refresh_facts(state, saved, wall);
}

JobContext job_context(const CommunityUiState& state, const PumpContext& context) {
    return JobContext{state.event_sender, context.driver.repaint, state.directory, context.wall};
}

PumpOutcome pump_community_events(CommunityUiState& state, settings_store::Stored& settings,
                                  const PumpContext& context, std::optional<ChannelRef> call_channel,
                                  std::shared_ptr<const identity::IdentityKey> identity, wire::Profile own_profile) {
    const task::WallClock& wall = *context.driver.wall;
    const task::SteadyTime now = context.driver.steady->steady_now();
    bool changed = false;

    // However many communities are saved, the pass finds their states.
    size_community_memo(settings.communities.size());
    // Set before the facts are refreshed further down, because they are compared with this
    // identity and read again when it differs.
    state.identity = std::move(identity);
    state.own_profile = std::move(own_profile);
    state.call_channel = call_channel;
    apply_verification_marks(state, settings);
    // During a call the charter is due within `CALL_REFRESH_S`. Taking the earlier time means an
    // already nearer date is not pushed back, and a community without a scheduled date gets none
    // here.
    if (call_channel)
        if (auto due = state.charter_schedule.find(call_channel->first); due != state.charter_schedule.end())
            due->second = std::min(due->second, now + CALL_REFRESH_S);

    EventApplier applier{state, settings, now, wall};
    // Takes what is waiting and stops at the first empty receive, without blocking the frame. The
    // visitor is passed as the same object each time, so its `changed` flag adds up.
    for (;;) {
        auto received = state.event_receiver.try_recv();
        if (!received) break;
        std::visit(applier, *received);
    }
    changed |= applier.changed;

    // Comes after the events, so a charter that arrived in this frame prunes the decrees it
    // overtakes straight away.
    changed |= prune_and_fold(state, settings.communities, wall);
    rebuild_own_rights(state, settings.communities, wall);
    changed |= carry_out_member_actions(state, settings.communities, wall);
    keep_directory(state, settings, context.link);
    changed |= forget_dissolved(state, settings.communities, wall);
    if (!state.pictures_swept) {
        // The sweep runs once for the life of this state, after dissolved communities were
        // dropped, so their pictures go with it.
        state.pictures_swept = true;
        sweep_stray_pictures(settings.communities, wall);
    }
    // Follows all the steps that edit the list, so that the channels are matched to the
    // communities that remain.
    changed |= sync_community_channels(state, context.driver, settings);
    if (state.directory) schedule_community_jobs(state, settings.communities, context);

    // Moving the notices out leaves the list empty, so each is handed over once.
    return PumpOutcome{std::exchange(state.notices, {}), changed};
}

}  // namespace tolvenar::communities
