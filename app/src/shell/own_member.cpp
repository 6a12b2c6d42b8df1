/*
 * Once a frame the user's own settings, identity and status document are turned into the room's
 * own member state, and the host is sent what differs from the last message. The values that
 * depend on the time and on a restriction are worked out first from a single clock reading; the
 * keep steps then store them, and the send steps compare them with the "sent" fields of the room
 * state. Those fields are the memory between frames: an empty one means this host has heard
 * nothing yet. Profile and background go by separate calls outside that frame, and the room's
 * requests to the shell are taken by another.
 */
#include "shell/own_member.h"

#include "audio/records.h"
#include "decor/unlocks.h"
#include "protocol/facts.h"
#include "room_screen/friend_tags.h"
#include "room_screen/profile_sync.h"
#include "room_screen/shared_operations.h"
#include "seal/sealed_envelope.h"
#include "wire/sanitize.h"

#include <chrono>
#include <utility>

namespace tolvenar::shell {

namespace {

using room_screen::RoomScreenState;
using room_screen::SharedBytes;

// Whole Unix seconds; 0 for a clock before 1970, where every sanction counts
// as in force.
std::uint64_t unix_seconds(task::WallTime now) {
    // The count stays signed until its sign is tested: ten seconds before 1970 is -10, which a
    // direct cast would turn into a huge time at which every sanction with an end had run out.
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

// A null restriction hides nothing, so callers may pass the result of restriction_in_force
// unchecked.
bool profile_hidden(const documents::Sanction* restriction) { return restriction && restriction->profile; }

// Equal when both are none, share their bytes or hold equal bytes.
bool same_bytes(const SharedBytes& a, const SharedBytes& b) { return a == b || (a && b && *a == *b); }

// What a frame works out before it touches the room.
struct OwnValues {
    // Points into the status document of the inputs, so these values must not outlive the frame
    // they were made for.
    const documents::Sanction* restriction = nullptr;
    wire::Decor decor;
    std::vector<std::string> reward_ids;
    SharedBytes banner_gif;
    std::uint64_t unix_now = 0;
};

// Uses one `now` for everything, so that the restriction, the decoration and the rewards of a
// frame cannot disagree about whether something has just run out.
OwnValues own_values(const OwnMemberInputs& inputs, task::WallTime now) {
    OwnValues values;
    values.unix_now = unix_seconds(now);
    values.restriction = restriction_in_force(inputs.own_status, now);
    values.decor = own_visible_decor(inputs.settings, inputs.own_status, now);
    if (inputs.own_status) values.reward_ids = documents::owned_reward_ids(*inputs.own_status, values.unix_now);
    // A hidden profile leaves the banner null, which the later steps treat as having none: the own
    // entry loses it and the host is told so.
    if (!profile_hidden(values.restriction)) values.banner_gif = inputs.own_banner_gif;
    return values;
}

// The host takes messages first carried by `Minor`; never without a session.
template <std::uint8_t Minor>
bool host_takes(const RoomScreenState& state) {
    // The order guards each dereference. A true result therefore also promises the callers below
    // that the call and its session exist.
    return state.call && state.call->session && state.call->session->host_minor_at_least<Minor>();
}

// Without an identity the one kept earlier stays; it is not cleared.
void keep_identity(RoomScreenState& state, const OwnMemberInputs& inputs) {
    if (!inputs.identity) return;
    state.own_identity = inputs.identity->user_id().bytes();
    state.identity = inputs.identity;
}

void keep_friend_volumes(RoomScreenState& state, const settings_store::Stored& settings) {
    std::map<room_screen::UserId, room_screen::FriendGains> volumes;
    // The map is built anew each frame, so a removed entry disappears from the room too. Of two
    // entries for one friend the later wins.
    for (const settings_store::FriendVolume& entry : settings.friend_volumes)
        volumes.insert_or_assign(
            entry.id, room_screen::FriendGains{audio::sanitize_gain(entry.voice), audio::sanitize_gain(entry.screen)});
    state.friend_volumes = std::move(volumes);
}

void keep_friend_states(RoomScreenState& state, const settings_store::Stored& settings) {
    std::map<room_screen::UserId, settings_store::FriendState> states;
    for (const settings_store::Friend& entry : settings.friends) states.insert_or_assign(entry.id, entry.state);
    if (states != state.friend_states) {
        // The new states must be in place before the tags are matched, as the matching is given
        // nothing but the room state.
        state.friend_states = std::move(states);
        // Matching is costly (a keyed hash per tag and friend): only on change.
        room_screen::recognize_friend_tags(state);
    }
    // Outside the comparison on purpose: with no friends stored both maps are empty and equal from
    // the first frame, and the own tag still has to be announced.
    room_screen::announce_friend_tag(state);
}

void keep_notes_and_flags(RoomScreenState& state, const settings_store::Stored& settings) {
    std::map<room_screen::UserId, std::string> notes;
    for (const settings_store::FriendNote& note : settings.friend_notes) notes.insert_or_assign(note.id, note.text);
    if (notes != state.friend_notes) state.friend_notes = std::move(notes);
    if (state.own_handle != settings.handle) state.own_handle = settings.handle;
    state.friend_requests_open = settings.friend_requests_open;
}

// Sends a seal when this room key and own slot have none yet. If the identity, a recent enough
// host, the room key or the sealing key is missing, the seal sent before stays recorded.
void keep_seal(RoomScreenState& state, const OwnMemberInputs& inputs) {
    if (!inputs.identity || !host_takes<protocol::MIN_VERSION_SIGNED_LINES>(state)) return;
    const auto room_key = state.call->session->room_key();
    if (!room_key || !inputs.own_status || !inputs.own_status->sealing_key) return;
    const std::uint16_t slot = room_screen::own_slot(state.call);
    // The seal is made for one room key and one slot, so a change of either asks for another: sent
    // for slot 2, it is renewed when the own slot becomes 5.
    if (state.seal_sent && state.seal_sent->slot == slot && state.seal_sent->room_key == *room_key) return;
    auto sealed = seal::seal_envelope(*inputs.identity, *inputs.own_status->sealing_key, room_key->bytes(), slot);
    // A failed seal keeps the old one; a later frame tries again.
    if (!sealed) return;
    // The host gets just the seal; the whole result, with the chat signer that belongs to it, is
    // kept here. Releasing the value empties `sealed`, so the message must be made first.
    room_screen::send_command(state.call, wire::guest::Seal{sealed->seal});
    state.seal_sent = sealed.release_value();
}

// Tries the worn badge's proof first and falls back to the level's. The result is tied to the room
// key and slot passed in, so it cannot be reused after either changes.
std::optional<wire::BadgeProof> proof_of(const OwnProofInputs& inputs, std::span<const std::uint8_t, 32> room_key,
                                         std::uint16_t slot, std::uint64_t unix_now,
                                         const std::vector<std::string>& reward_ids) {
    // Judged by the decoration in the settings, not by the visible one that a restriction may have
    // emptied.
    const bool wears_reward = decor::wears_reward_decor(inputs.settings.decor, reward_ids);
    auto proof = levels::build_badge_proof(inputs.own_status, inputs.identity, room_key, slot, inputs.settings,
                                           wears_reward, unix_now, inputs.cache);
    if (!proof && inputs.level_state)
        proof = levels::build_level_proof(*inputs.level_state, inputs.settings.levels_off, room_key, slot, unix_now);
    return proof;
}

// The proof due now, or none; nothing when the host takes no badges.
struct DueProof {
    // Tells two empty results apart. False means the host cannot be told and nothing is sent; true
    // with no proof means "none" is the current answer, which matters if a proof went out before.
    bool allowed = false;
    std::optional<wire::BadgeProof> proof;
};

DueProof due_badge_proof(const RoomScreenState& state, const OwnMemberInputs& inputs, const OwnValues& values) {
    if (!inputs.identity || !host_takes<protocol::MIN_VERSION_BADGE>(state)) return {};
    const auto room_key = state.call->session->room_key();
    if (!room_key) return {};
    const std::uint16_t slot = room_screen::own_slot(state.call);
    // Holds references into the inputs and is used up within this call.
    const OwnProofInputs proof_inputs{*inputs.identity, inputs.settings, inputs.own_status, inputs.badge_proof_cache,
                                      inputs.level_state};
    return DueProof{true, proof_of(proof_inputs, room_key->bytes(), slot, values.unix_now, values.reward_ids)};
}

// Levels switched off and levels never stored both give no level, so the room cannot show a stale
// one.
void keep_level(RoomScreenState& state, const settings_store::Stored& settings) {
    std::optional<std::uint32_t> level;
    if (settings.levels && !settings.levels_off) level = settings.levels->level;
    state.own_level = level;
}

void keep_badges_shown(RoomScreenState& state, const OwnMemberInputs& inputs, const documents::Sanction* restriction) {
    const settings_store::Stored& settings = inputs.settings;
    // Null both when no badge is worn and when the catalogue has no badge of that name. A found
    // badge belongs to the catalogue and is copied below.
    const documents::Badge* worn =
        settings.badge_worn ? documents::find_badge_by_name(inputs.badges, *settings.badge_worn) : nullptr;
    room_screen::OwnNameBadge name_badge;
    // A restriction of whatever scope puts its mark in place of the badge, even when it leaves the
    // profile visible.
    if (restriction) name_badge = room_screen::RestrictedMark{};
    else if (worn && settings.badge_by_name) name_badge = *worn;
    if (name_badge != state.own_name_badge) state.own_name_badge = std::move(name_badge);

    // Unlike the mark by the name, this does not depend on `badge_by_name`: a badge worn but not
    // shown by the name is still the own badge.
    std::optional<documents::Badge> badge;
    if (!restriction && worn) badge = *worn;
    if (badge != state.own_badge) state.own_badge = std::move(badge);

    // Starts with nothing restricted and is stored each frame, so the flags clear by themselves
    // when a restriction ends.
    room_screen::RestrictionFlags flags;
    if (restriction) {
        // Filled by position, so the order here must follow the fields of RestrictionFlags. The
        // sanction's `profile` is what sets the room's `picture_and_banner`.
        flags = room_screen::RestrictionFlags{restriction->images, restriction->links,   restriction->files,
                                       restriction->screen, restriction->profile, restriction->about_me};
    }
    state.own_restriction_flags = flags;
}

void send_badge_proof(RoomScreenState& state, DueProof due) {
    if (!due.allowed) return;
    // Never sent and nothing to prove: nothing; a proof that went away is
    // sent as none, once.
    if (state.badge_proof_sent ? levels::badge_proof_eq(*state.badge_proof_sent, due.proof) : !due.proof) return;
    room_screen::send_command(state.call, wire::guest::Badge{due.proof});
    // An empty proof stored here still counts as sent, so the next frame compares none with none
    // and stays quiet.
    state.badge_proof_sent = std::move(due.proof);
}

// Moves the reward ids out of `values`, so anything that needs them has to run before this.
void keep_own_decor(RoomScreenState& state, OwnValues& values) {
    if (values.decor != state.own_decor) state.own_decor = values.decor;
    if (values.reward_ids != state.own_reward_ids) state.own_reward_ids = std::move(values.reward_ids);
    state.own_banner_gif = values.banner_gif;
    // The room state is already up to date at this point; without an own entry there is merely
    // nothing to show it on.
    room_screen::RoomMemberView* own = room_screen::own_member(state.call, state.members);
    if (!own) return;
    // Compared with the entry itself rather than with the last frame, so an entry that was
    // replaced gets its decoration back even if the settings did not change.
    if (own->decor != state.own_decor) own->decor = state.own_decor;
    // Setting the banner copies the whole image, so equal content is checked first, even if it
    // sits in another buffer.
    if (!same_bytes(own->banner_gif(), state.own_banner_gif))
        own->set_banner_gif(state.own_banner_gif ? std::optional<Bytes>(*state.own_banner_gif) : std::nullopt);
}

void announce_decor(RoomScreenState& state, gui::RepaintSink& repaint) {
    if (!host_takes<protocol::MIN_VERSION_DECOR>(state)) return;
    // Before the first message an empty decoration counts as unchanged. Once one was sent,
    // emptying it is a change and goes out.
    const bool unchanged = state.decor_sent ? *state.decor_sent == state.own_decor : wire::decor_is_empty(state.own_decor);
    if (!unchanged) {
        room_screen::send_command(state.call, wire::guest::Decor{state.own_decor});
        state.decor_sent = state.own_decor;
    }

    // Never sent counts as none, so a room without an animated banner hears nothing.
    if (same_bytes(state.banner_gif_sent.value_or(nullptr), state.own_banner_gif)) return;
    const auto now = state.now();
    // With a banner sent at 0 s and changed at 1 s, the 5 s spacing leaves 4 s, and a repaint is
    // asked for then. The waiting image is not stored: that later frame compares afresh, so the
    // banner current at that time is sent.
    if (state.banner_gif_sent_at && now - *state.banner_gif_sent_at < room_screen::ANNOUNCE_SPACING) {
        repaint.request_repaint_after(*state.banner_gif_sent_at + room_screen::ANNOUNCE_SPACING - now);
        return;
    }
    std::optional<Bytes> gif;
    if (state.own_banner_gif) gif = *state.own_banner_gif;
    room_screen::send_command(state.call, wire::guest::BannerGif{std::move(gif)});
    // Recorded only when really sent. Updating it during the wait would make the later frame see
    // no change and drop the banner.
    state.banner_gif_sent = state.own_banner_gif;
    state.banner_gif_sent_at = now;
}

}  // namespace

// The result points into `own_status` and is valid as long as that document is neither replaced
// nor changed. A ban gives null like no sanction at all.
const documents::Sanction* restriction_in_force(const std::optional<documents::StatusDocument>& own_status,
                                                task::WallTime now) {
    if (!own_status || !own_status->sanction) return nullptr;
    const documents::Sanction& sanction = *own_status->sanction;
    if (sanction.kind != documents::SanctionKind::Restriction) return nullptr;
    // Tested on the raw clock value, because unix_seconds turns times before 1970 into 0 and they
    // could not be told from 1970 itself.
    const bool before_1970 = now.time_since_epoch().count() < 0;
    return before_1970 || documents::sanction_active(sanction, unix_seconds(now)) ? &sanction : nullptr;
}

// Works out the rewards itself, as its callers have no frame values, and then follows the same
// proof_of as the per-frame record, so both reach the same answer.
std::optional<wire::BadgeProof> own_badge_or_level_proof(const OwnProofInputs& inputs,
                                                         std::span<const std::uint8_t, 32> room_key,
                                                         std::uint16_t slot, task::WallTime now) {
    const std::uint64_t unix_now = unix_seconds(now);
    std::vector<std::string> rewards;
    if (inputs.own_status) rewards = documents::owned_reward_ids(*inputs.own_status, unix_now);
    return proof_of(inputs, room_key, slot, unix_now, rewards);
}

wire::Profile own_profile(const settings_store::Stored& settings, const std::optional<Bytes>& avatar_pixels,
                          const std::optional<documents::StatusDocument>& own_status, task::WallTime now) {
    wire::Profile profile{settings.name, std::nullopt};
    // Only the picture depends on the restriction; the name stays in the profile.
    if (!profile_hidden(restriction_in_force(own_status, now))) profile.avatar = avatar_pixels;
    return profile;
}

void send_own_profile(std::optional<room_screen::CallLink>& call, wire::Profile profile) {
    room_screen::send_command(call, wire::guest::Profile{std::move(profile)});
}

void refresh_own_member_picture(RoomScreenState& state, gui::RepaintSink& repaint, std::optional<Bytes> background) {
    room_screen::OwnPictureCaches& own = state.own_pictures;
    // Two missing backgrounds are equal as well, so a user without one causes no decoding and no
    // message.
    if (background == own.own_background_bytes) return;
    if (room_screen::RoomMemberView* entry = room_screen::own_member(state.call, state.members))
        room_screen::decode_member_backdrop(*entry, background);
    // Must be stored before the announcement, which is made from these caches. It is stored even
    // if the message has to wait, and the same bytes on the next frame then return early.
    own.own_background_bytes = std::move(background);
    if (auto wait = room_screen::sync_own_room_avatar(state.call, own, state.now()))
        repaint.request_repaint_after(*wait);
}

wire::Decor own_visible_decor(const settings_store::Stored& settings,
                              const std::optional<documents::StatusDocument>& own_status, task::WallTime now) {
    const documents::Sanction* restriction = restriction_in_force(own_status, now);
    if (profile_hidden(restriction)) return wire::Decor{};
    std::vector<std::string> rewards;
    if (own_status) rewards = documents::owned_reward_ids(*own_status, unix_seconds(now));
    std::optional<std::uint32_t> level;
    if (settings.levels && !settings.levels_off) level = settings.levels->level;
    // The worn items are reduced to what the rewards and the level unlock, so an expired reward
    // drops its item without a change in the settings.
    wire::Decor decor = decor::effective_decor(settings.decor, rewards, level);
    if (restriction && restriction->about_me) decor.pronouns.clear();
    return decor;
}

// The order is also the order on the wire: seal, badge proof, decoration, banner.
void sync_own_member_record(RoomScreenState& state, gui::RepaintSink& repaint, const OwnMemberInputs& inputs) {
    OwnValues values = own_values(inputs, state.wall_now());
    keep_identity(state, inputs);
    keep_friend_volumes(state, inputs.settings);
    keep_friend_states(state, inputs.settings);
    keep_notes_and_flags(state, inputs.settings);
    keep_seal(state, inputs);
    // Worked out while `values` still holds the reward ids, which keep_own_decor later moves away.
    DueProof due = due_badge_proof(state, inputs, values);
    keep_level(state, inputs.settings);
    keep_badges_shown(state, inputs, values.restriction);
    send_badge_proof(state, std::move(due));
    keep_own_decor(state, values);
    announce_decor(state, repaint);
}

// Each list is swapped for an empty one as it is taken, so a second call in the same frame finds
// nothing. No leave request is filled in here.
RoomRequests take_room_requests(RoomScreenState& state, settings_store::Stored& settings) {
    for (const room_screen::VolumeChange& change : std::exchange(state.volume_changes, {}))
        settings_store::set_friend_volume(settings, change.friend_id, change.voice, change.screen);
    return RoomRequests{std::exchange(state.friend_events, {}), std::exchange(state.control_notices, {}),
                        std::nullopt};
}

}  // namespace tolvenar::shell
