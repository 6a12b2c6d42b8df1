/*
 * Carries out what the user confirmed in a community dialog by changing the settings and UI state
 * that DialogWorld refers to. Creating, editing as owner and dissolving share one path: a charter
 * is sealed with the owner key, its hex is kept in the saved entry, and the id goes into
 * `republish`. A moderator's edit is turned into a list of actions for run_community_decrees
 * instead. Pasted text either restores an owner key or is handed on as an invite, and leaving
 * removes the saved entry first and then the state kept for that id. Sealing comes before the
 * saved entry is written, so a refused charter leaves that entry as it was.
 */
#include "communities/editor/community_dialog_actions.h"

#include <algorithm>

#include "communities/channel_room/member_actions.h"
#include "communities/channel_room/room_tasks.h"
#include "communities/editor/community_editing.h"
#include "communities/picture_store.h"
#include "communities/store/archive.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "crypto/random.h"
#include "i18n/i18n.h"
#include "text/text_rules.h"

namespace tolvenar::communities {

namespace {

using settings_store::SavedCommunity;
using settings_store::SecretText;

// The English text is the lookup key for tr, so the refusal comes out in the language current at
// the time of the call.
Failure<std::string> dialog_refusal(std::string_view english) { return fail(std::string(tr(english))); }

std::string charter_refusal(community::CharterError error) { return tr_message(community::charter_error_text(error)); }

// The hex of secret bytes straight into the settings' protected text; the
// plain hex is wiped once copied.
SecretText secret_hex(std::span<const std::uint8_t> bytes) {
    std::string hex = to_hex_lower(bytes);
    SecretText text(hex);
    wipe_text(hex);
    return text;
}

// The id comes first and the secret second, 32 bytes each, which fills the reserved 64 bytes
// exactly and gives 128 hex digits. Readers of the saved keys rely on this order.
SecretText keys_hex(const community::CommunityId& id, const SecretArray<32>& secret) {
    SecureBytes both = SecureBytes::with_capacity(64);
    (void)both.append(id);
    (void)both.append(secret.bytes());
    return secret_hex(both.bytes());
}

void notice(DialogWorld& world, std::string text, bool success) {
    world.state.notices.push_back(CommunityNotice{std::move(text), success});
}

// Stores the draft's picture; the stored id's texture is made afresh.
Result<std::optional<community::CharterPicture>, std::string> store_draft_picture(const CommunityDraft& draft,
                                                                                   DialogWorld& world) {
    // Only a view of the draft's bytes, so the draft must stay unchanged until the import returns.
    // A draft without a picture passes an empty optional.
    std::optional<std::span<const std::uint8_t>> bytes;
    if (draft.picture) bytes = std::span<const std::uint8_t>(*draft.picture);
    auto imported = import_community_picture(bytes);
    if (!imported) return fail(imported.release_error());
    // Two layers are unwrapped here: an error was returned above, while an empty value is a
    // success that means the charter carries no picture.
    if (!*imported) return std::optional<community::CharterPicture>{};
    world.state.picture_cache.erase((*imported)->id);
    return std::optional<community::CharterPicture>(community::CharterPicture{(*imported)->id, (*imported)->chunks});
}

// Gives 0 for a charter without channels. Callers take the larger of this and the stored counter,
// so channels 1 to 4 against a counter of 9 leave it at 9.
std::uint16_t highest_channel(const community::Charter& charter) {
    std::uint16_t highest = 0;
    for (const community::Channel& channel : charter.channels) highest = std::max(highest, channel.id);
    return highest;
}

// The owner key of a saved community, when it is this community's.
std::optional<crypto::Ed25519KeyPair> owner_of(const SavedCommunity& saved, const community::CommunityId& id) {
    // A community's id is its owner's public key, so comparing the two proves that the key belongs
    // here. A missing key and a key of another community both give nullopt, and callers answer
    // both with the same refusal.
    auto owner = saved_community_owner_key(saved);
    if (!owner || !constant_time_equal(owner->public_key(), id)) return std::nullopt;
    return owner;
}

// The picture goes first because its id and chunks must be in the charter before it is sealed. The
// saved entry is written only after sealing has succeeded, so every refusal leaves its charter and
// channel counter alone.
Result<void, std::string> owner_edit(CommunityDraft& draft, const community::CommunityId& id, DialogWorld& world) {
    auto picture = store_draft_picture(draft, world);
    if (!picture) return fail(picture.release_error());
    SavedCommunity* saved = find_saved_community(world.settings.communities, id);
    if (!saved) return dialog_refusal("That community is no longer here");
    const auto owner = owner_of(*saved, id);
    if (!owner) return dialog_refusal("Only its owner can change it");
    const auto effective = community_state_cached(*saved, world.wall);
    if (!effective) return dialog_refusal("Its details have not arrived yet");
    community::Charter charter = owner_edited_charter(effective->charter, draft, *picture);
    // The effective state is passed as the predecessor, so the new charter is sealed as its
    // successor. A first charter passes nullptr there.
    auto sealed =
        community::seal_charter(*owner, std::move(charter), &*effective, community::unix_time_ms(world.wall));
    if (!sealed) return fail(charter_refusal(sealed.error()));
    // Ids of deleted channels stay used: a member's old posts name them.
    saved->last_channel = std::max({saved->last_channel, highest_channel(sealed->charter), draft.next_channel_id});
    saved->charter = to_hex_lower(community::encode_signed_charter(*sealed));
    world.state.republish.insert(id);
    return {};
}

// Needs no owner key: moderator_edit compares the draft with the effective charter and lists the
// differences as actions. The saved entry is only read here; run_community_decrees gets the
// settings' list and the id to do the writing.
Result<void, std::string> moderator_save(CommunityDraft& draft, DialogWorld& world) {
    if (!draft.community_id) return dialog_refusal("That community is no longer here");
    const community::CommunityId id = *draft.community_id;
    const SavedCommunity* saved = find_saved_community(world.settings.communities, id);
    const auto effective = saved ? community_state_cached(*saved, world.wall) : std::nullopt;
    if (!effective) return dialog_refusal("Its details have not arrived yet");
    auto edit = moderator_edit(effective->charter, draft);
    if (!edit) return fail(charter_refusal(edit.error()));
    // An unchanged draft counts as saved: nothing is signed, and the caller still shows its
    // success notice.
    if (edit->actions.empty()) return {};
    auto ran = run_community_decrees(world.identity, world.settings.communities, world.state.rooms, id,
                                     std::move(edit->actions), world.wall);
    if (!ran) return fail(ran.release_error());
    return {};
}

// Handles both a community already saved, which only gains its owner key, and an unknown one,
// which gets a new entry. Either way it ends up selected.
JoinOutcome take_owner_key(community::OwnerKey key, DialogWorld& world) {
    const community::CommunityId id = key.keys.id;
    SecretText owner = secret_hex(key.owner.seed());
    if (SavedCommunity* saved = find_saved_community(world.settings.communities, id)) {
        // Only the owner field is replaced, so the entry keeps its charter, decrees and channel
        // counter.
        saved->owner = std::move(owner);
    } else {
        SavedCommunity added;
        added.keys = keys_hex(id, key.keys.secret);
        added.owner = std::move(owner);
        // The official community's charter is at hand, so its entry starts out with one. Any other
        // new entry has none yet, and edits are refused until its details arrive.
        if (world.official && world.official->keys == key.keys)
            added.charter = to_hex_lower(community::encode_signed_charter(world.official->charter));
        world.settings.communities.push_back(std::move(added));
    }
    world.state.selected = id;
    // Fetched at once: the newest charter may be newer than any held.
    world.state.charter_schedule.erase(id);
    notice(world, std::string(tr("You're its owner again")), true);
    return join_outcome::OwnerKeyTaken{};
}

void forget_community_state(const community::CommunityId& id, DialogWorld& world) {
    CommunityUiState& state = world.state;
    state.charter_schedule.erase(id);
    state.published_at.erase(id);
    state.republish.erase(id);
    // These three maps are keyed by a pair whose first half is the community id, so one community
    // can own several entries and each map is scanned whole.
    std::erase_if(state.channel_rooms, [&](const auto& entry) { return entry.first.first == id; });
    std::erase_if(state.channel_codes, [&](const auto& entry) { return entry.first.first == id; });
    std::erase_if(state.channel_drafts, [&](const auto& entry) { return entry.first.first == id; });
    state.selected_channels.erase(id);
    if (state.open_channel_page && state.open_channel_page->first == id) state.open_channel_page.reset();
    // The room is handed to the background close before the erase, since `live->second` ends with
    // its map entry. Without a task set the entry is simply erased.
    if (auto live = state.rooms.find(id); live != state.rooms.end()) {
        if (world.room_tasks) close_room_in_background(live->second, *world.room_tasks);
        state.rooms.erase(live);
    }
}

}  // namespace

std::string community_display_name(const SavedCommunity& saved, const task::WallClock& wall) {
    if (const auto state = community_state_cached(saved, wall)) return state->charter.name;
    return std::string(tr("this community"));
}

// The new entry is built completely and appended only after the picture and the charter have both
// succeeded, so a failure leaves no half-made community in the settings.
Result<void, std::string> create_community(CommunityDraft& draft, DialogWorld& world) {
    const crypto::Ed25519KeyPair owner = crypto::Ed25519KeyPair::generate();
    // Drawn separately from the owner key pair: the id is the public half of that pair, while this
    // secret is the second half of the saved keys.
    const SecretArray<32> secret = crypto::random_secret<32>();
    community::CommunityId id{};
    std::copy(owner.public_key().begin(), owner.public_key().end(), id.begin());

    auto picture = store_draft_picture(draft, world);
    if (!picture) return fail(picture.release_error());
    auto sealed = community::seal_charter(owner, new_community_charter(draft, *picture), nullptr,
                                          community::unix_time_ms(world.wall));
    if (!sealed) return fail(charter_refusal(sealed.error()));

    SavedCommunity saved;
    saved.keys = keys_hex(id, secret);
    saved.owner = secret_hex(owner.seed());
    saved.charter = to_hex_lower(community::encode_signed_charter(*sealed));
    // The new charter uses channel ids 1 and 2, so the counter starts at the highest id already
    // taken.
    saved.last_channel = 2;
    world.settings.communities.push_back(std::move(saved));

    world.state.selected = id;
    world.state.republish.insert(id);
    // The newest charter was just made here, so the first fetch waits 600 seconds from `now`. With
    // no schedule entry it would be fetched at once.
    world.state.charter_schedule[id] = world.now + NEW_COMMUNITY_FETCH_DELAY;
    notice(world, tr_format("{name} is ready: invite your friends", {{"name", sealed->charter.name}}), true);
    return {};
}

// `is_owner` only picks the path. The owner path still checks the stored owner key, so a draft
// marked as owner without that key is refused. The success notice is added only after the chosen
// path succeeds.
Result<void, std::string> save_community_edit(CommunityDraft& draft, DialogWorld& world) {
    if (draft.is_owner) {
        if (!draft.community_id) return dialog_refusal("That community is no longer here");
        auto saved = owner_edit(draft, *draft.community_id, world);
        if (!saved) return saved;
    } else {
        auto saved = moderator_save(draft, world);
        if (!saved) return saved;
    }
    notice(world, std::string(tr("Community saved")), true);
    return {};
}

// An owner key is tried first, then an invite. Text recognised as an invite link but not parsed
// gets the parser's own reason, while a mistyped owner key falls through to the general refusal.
JoinOutcome submit_join_text(std::string_view text, DialogWorld& world) {
    const std::string_view trimmed = text::trim_white_space(text);
    if (auto key = community::parse_owner_key_text(trimmed)) return take_owner_key(key.release_value(), world);
    if (community::is_community_invite_link(trimmed)) {
        auto keys = community::parse_community_invite(trimmed);
        if (!keys)
            return join_outcome::Refused{i18n::capitalize_first(tr_message(community::key_text_error_text(keys.error())))};
        // Parsing served only to check the invite. The trimmed text itself is handed on, and
        // neither settings nor state change.
        return join_outcome::HandOn{WipedText(std::string(trimmed))};
    }
    // The readers' own messages would name only one of the two texts.
    return join_outcome::Refused{std::string(tr("That's not a community invite or an owner key"))};
}

void leave_community(const community::CommunityId& id, DialogWorld& world) {
    // Leaving the official community is remembered in the settings; leaving another one does not
    // touch the flag.
    if (world.official && world.official->keys.id == id) world.settings.official_dismissed = true;
    // Entries are matched by the id read from their saved keys, so an entry whose keys give no id
    // is kept.
    std::erase_if(world.settings.communities, [&](const SavedCommunity& saved) {
        const auto saved_id = community_invite_id(saved.keys.view());
        return saved_id && *saved_id == id;
    });
    forget_community_state(id, world);
    world.state.archive_writer.remove(id);
    // `id` is a reference, and clearing the selection last keeps it valid for a caller that passes
    // the selected id itself.
    if (world.state.selected == id) world.state.selected.reset();
}

// The entry stays in the settings, now holding the dissolved charter, and `republish` marks that
// charter for publication. Removing the entry is left to leave_community.
bool dissolve_community(const community::CommunityId& id, DialogWorld& world) {
    const auto warn = [&](std::string_view english) {
        notice(world, std::string(tr(english)), false);
        return false;
    };
    SavedCommunity* saved = find_saved_community(world.settings.communities, id);
    if (!saved) return warn("That community is no longer here");
    const auto owner = owner_of(*saved, id);
    if (!owner) return warn("Only its owner can change it");
    const auto effective = community_state_cached(*saved, world.wall);
    if (!effective) return warn("Its details have not arrived yet");
    // A copy, because the unchanged effective state is still needed as the predecessor when
    // sealing.
    community::Charter charter = effective->charter;
    charter.dissolved = true;
    auto sealed =
        community::seal_charter(*owner, std::move(charter), &*effective, community::unix_time_ms(world.wall));
    if (!sealed) {
        notice(world, charter_refusal(sealed.error()), false);
        return false;
    }
    saved->last_channel = std::max(saved->last_channel, highest_channel(sealed->charter));
    saved->charter = to_hex_lower(community::encode_signed_charter(*sealed));
    world.state.republish.insert(id);
    notice(world, std::string(tr("Dissolved: it will disappear from its members' PCs")), true);
    world.state.selected.reset();
    return true;
}

void serve_dialog_requests(DialogWorld& world) {
    CommunityUiState& state = world.state;
    // The request is emptied before the lookup, so one that cannot be served is dropped instead of
    // being tried again on the next call.
    if (const auto id = std::exchange(state.edit_request, std::nullopt)) {
        const SavedCommunity* saved = find_saved_community(world.settings.communities, *id);
        if (const auto effective = saved ? community_state_cached(*saved, world.wall) : std::nullopt) {
            // Uses find so that looking does not add an entry. A community without recorded
            // permissions opens with 0.
            const auto held = state.own_permissions.find(*id);
            const std::uint32_t permissions = held == state.own_permissions.end() ? 0 : held->second;
            state.dialog = community_dialog::Editor{open_community_editor(
                *id, *saved, effective->charter, permissions, community::unix_time_ms(world.wall))};
        }
    }
    // Runs after the edit request, so when both can be served the owner key dialog is the one left
    // in the slot.
    if (const auto id = std::exchange(state.owner_key_request, std::nullopt)) {
        const SavedCommunity* saved = find_saved_community(world.settings.communities, *id);
        const auto keys = saved ? parse_community_keys_hex(saved->keys.view()) : std::nullopt;
        const auto owner = saved ? saved_community_owner_key(*saved) : std::nullopt;
        // Both parts are needed: the text is made from the owner key pair and from the secret held
        // in the saved keys.
        if (keys && owner) state.dialog = community_dialog::OwnerKey{false, WipedText(community::owner_key_text(*owner, keys->secret))};
    }
}

}  // namespace tolvenar::communities
