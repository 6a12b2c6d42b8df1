/*
 * Turns each message from the host into changes of the room screen's state, through one visitor
 * that either edits the state directly or hands over to a helper above it. Most helpers look the
 * member up by slot and ignore slots they don't know. Chat entries pass through push_chat, which
 * adds them and then settles the unread count and sound, while system lines go straight into the
 * chat. A host change is the widest step: it rebuilds the member list, drops what was tied to the
 * old host and announces this device again. Seals, badges and membership proofs are tied to the
 * session's room key, so without a session they are not accepted.
 */
#include "room_screen/room_events.h"

#include "community/keys.h"
#include "community/sync.h"
#include "crypto/sha256.h"
#include "documents/badge_proof.h"
#include "gui/fonts.h"
#include "i18n/i18n.h"
#include "protocol/room_auth.h"
#include "room/clean.h"
#include "room_screen/friend_tags.h"
#include "room_screen/remote_control.h"
#include "room_screen/shared_operations.h"
#include "room_screen/watched_screens.h"
#include "text/text_rules.h"
#include "transfer/file_name.h"
#include "wire/sanitize.h"

#include <algorithm>
#include <ctime>

namespace tolvenar::room_screen {

namespace {

// Counted in characters, not bytes, and applied after cleaning and trimming.
constexpr std::size_t CHAT_TEXT_CHARS = 2000;
constexpr std::size_t SEALED_BYTES = 112;
// The number of newest chat items peer_proof looks through; a proof for an older entry finds no
// match and is dropped.
constexpr std::size_t PROOF_SEARCH = 40;
constexpr std::size_t SIGNATURE_BYTES = 64;
constexpr auto HOST_CHANGE_QUIET = std::chrono::seconds(15);

// Null means the slot has no entry, which callers take as a reason to ignore the event. The
// pointer leads into the map, so it must not be used after that entry is erased.
RoomMemberView* member(RoomScreenState& state, std::uint16_t slot) {
    auto found = state.members.find(slot);
    return found == state.members.end() ? nullptr : &found->second;
}

// A member other than the user: the own entry is kept by the own-picture code.
RoomMemberView* other_member(RoomScreenState& state, std::uint16_t slot) {
    return slot == own_slot(state) ? nullptr : member(state, slot);
}

// Sounds of shares and music wait 15 s after a host change, when everyone
// announces again.
bool past_host_change_quiet(const RoomScreenState& state) {
    // With no host change on record there is nothing to wait for. After a change at second 100,
    // second 114 is still quiet time and second 115 is past it.
    return !state.host_changed_at || state.now() - *state.host_changed_at >= HOST_CHANGE_QUIET;
}

std::uint64_t unix_seconds(const RoomScreenState& state) {
    const auto since = state.wall_now().time_since_epoch();
    // A clock set before 1970 gives 0; cast to unsigned, the negative count would become a huge
    // time.
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

void push_chat(RoomScreenState& state, ChatItem item, std::uint16_t author) {
    state.chat.push(std::move(item));
    note_incoming_chat(state, author);
}

void peer_joined(RoomScreenState& state, const wire::PeerInfo& peer) {
    // The slot is live again, so a later PeerLeft for it must be told like any other.
    if (state.departed_host == peer.id) state.departed_host.reset();
    if (RoomMemberView* known = member(state, peer.id)) {
        // A rejoin after a reconnection: updated in place, silently.
        known->muted = peer.voice.muted;
        known->deafened = peer.voice.deafened;
        known->share = peer.share;
        apply_member_profile(*known, peer.profile);
        gui::note_peer_text({state.text_room, peer.id}, known->name());
        return;
    }
    RoomMemberView joined = new_room_member(peer);
    // The name is used here and in the chat line before the member is moved into the map, because
    // the moved-from object can't be relied on for it.
    gui::note_peer_text({state.text_room, peer.id}, joined.name());
    state.chat.push_system(tr_format("{name} has joined", {{"name", joined.name()}}));
    state.members.emplace(peer.id, std::move(joined));
    play_room_cue_throttled(state, RoomCue::Joined);
}

void peer_left(RoomScreenState& state, std::uint16_t slot) {
    // The old host's held place ending is no news: its leaving was told at the host change.
    const bool told = state.departed_host == slot && !state.members.contains(slot);
    if (state.departed_host == slot) state.departed_host.reset();
    if (!told)
        state.chat.push_system(tr_format("{name} has left", {{"name", member_display_name(state.members, slot)}}));
    // The containers below are keyed by slot, so an entry left behind would be taken for whoever
    // holds that number next. The name in the chat line was read above, while the member was still
    // in the map.
    state.typing.remove(slot);
    state.verified_members.erase(slot);
    // The sound depends on an entry really being erased, so a PeerLeft for an unknown slot stays
    // silent.
    if (state.members.erase(slot) > 0) play_room_cue_throttled(state, RoomCue::Left);
    audio_command(state, audio::ForgetMember{slot});
    state.camera_textures.erase(slot);
    std::erase_if(state.room_friend_requests, [&](const RoomFriendRequest& r) { return r.slot == slot; });
    state.friend_requests_sent.erase(slot);
    state.befriended.erase(slot);
    state.friend_tags.erase(slot);
    state.recognized_friends.erase(slot);
    state.member_badges.erase(slot);
    state.member_levels.erase(slot);
    // A controller who leaves must not leave its buttons and keys held
    // until the host names the next one.
    if (state.controlled_by == slot || state.accepted_controller == slot) end_injected_input(state);
    // Cleared after the test above, which still needs to read it.
    if (state.accepted_controller == slot) state.accepted_controller.reset();
}

void share_started(RoomScreenState& state, const wire::host::ShareStarted& event) {
    if (RoomMemberView* sharer = member(state, event.peer)) {
        // Read before the info is overwritten: a new ShareStarted for a share already running
        // updates it without a second sound.
        const bool had = sharer->share.has_value();
        sharer->share = event.info;
        if (!had && event.peer != own_slot(state) && past_host_change_quiet(state))
            play_room_cue_throttled(state, RoomCue::ShareStarted);
    }
    // Someone whose screen is already being watched has announced a share again, so the watch list
    // goes to the host once more.
    if (is_watched(state, event.peer)) send_watching(state);
}

void share_stopped(RoomScreenState& state, std::uint16_t slot) {
    if (RoomMemberView* sharer = member(state, slot)) {
        const bool had = sharer->share.has_value();
        sharer->share.reset();
        // Stopping has no quiet time after a host change, unlike starting; it only needs a share
        // that was really there.
        if (had && slot != own_slot(state)) play_room_cue_throttled(state, RoomCue::ShareStopped);
    }
    if (is_watched(state, slot)) {
        // The host already stopped sending it; only the local view goes.
        forget_watched_screen(state, slot);
        state.chat.push_system(
            tr_format("{name} stopped sharing", {{"name", member_display_name(state.members, slot)}}));
    }
}

// Nothing left after trimming gives nullopt, and the message is dropped. Trimming comes before the
// cut, so blanks at the front don't use up the 2000 characters. The trimmed view points into the
// cleaned string, which has to outlive it.
std::optional<std::string> clean_chat_text(std::string_view text) {
    const std::string cleaned = text::clean_user_text(text, text::LineBreaks::Keep);
    const std::string_view trimmed = text::trim_white_space(cleaned);
    if (trimmed.empty()) return std::nullopt;
    return text::cut_chars(trimmed, CHAT_TEXT_CHARS);
}

void chat_text(RoomScreenState& state, std::uint16_t from, std::string_view raw, std::optional<ChatReply> reply) {
    // Comes before the text is checked, so even a message that is then dropped ends the typing
    // notice.
    state.typing.remove(from);
    auto text = clean_chat_text(raw);
    if (!text) return;
    gui::note_peer_text({state.text_room, from}, *text);
    if (reply) gui::note_peer_text({state.text_room, from}, reply->quote);
    ChatText entry;
    entry.author_name = member_display_name(state.members, from);
    entry.time = arrival_time(state);
    // The proof check is built over the cleaned and cut text, not the raw one, and must come
    // before the move below empties the string. peer_proof later compares its content hash with
    // the one that arrives.
    entry.proof = build_proof_check(state.call, from,
                                    std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
    entry.text = std::move(*text);
    entry.reply = std::move(reply);
    entry.author_slot = from;
    push_chat(state, std::move(entry), from);
}

void chat_image(RoomScreenState& state, wire::host::ChatImage& event) {
    state.typing.remove(event.from);
    ChatImage entry;
    entry.item_id = take_item_id(state.next_item_id);
    // The chat entry and the decoder share one read-only buffer, so the picture is not copied and
    // lives as long as either needs it.
    entry.bytes = std::make_shared<const Bytes>(std::move(event.image));
    entry.author_name = member_display_name(state.members, event.from);
    entry.time = arrival_time(state);
    entry.proof = build_proof_check(state.call, event.from, *entry.bytes);
    entry.author_slot = event.from;
    // Created with the first picture, so a room without pictures has no decoders.
    if (!state.picture_decoders)
        state.picture_decoders = std::make_unique<ChatPictureDecoders>(state.job_results_tx, state.repaint);
    // A full queue marks the picture failed instead of starting more work.
    if (!state.picture_decoders->submit(entry.item_id, entry.bytes)) entry.failed = true;
    push_chat(state, std::move(entry), event.from);
}

void file_offer(RoomScreenState& state, wire::host::FileOffer& event) {
    ChatFile entry;
    entry.item_id = take_item_id(state.next_item_id);
    entry.sender_addr = std::move(event.addr);
    // The sender chooses this name, so it is sanitized before it is stored or shown.
    entry.file_name = transfer::sanitize_file_name(event.name);
    entry.download = FileDownloadState{DownloadStage::Offered, {}};
    entry.token = event.token;
    entry.size = event.size;
    entry.author_name = member_display_name(state.members, event.from);
    entry.time = arrival_time(state);
    // Covers the sanitized name, not the contents of the file, which have not been fetched at this
    // point.
    entry.proof = build_proof_check(
        state.call, event.from,
        std::span(reinterpret_cast<const std::uint8_t*>(entry.file_name.data()), entry.file_name.size()));
    entry.author_slot = event.from;
    push_chat(state, std::move(entry), event.from);
}

// One message serves as request and as answer. What happens depends, in this order, on whether
// this user already asked that slot, on the stored state for the key, and on whether new requests
// are open.
void friend_request(RoomScreenState& state, const wire::host::FriendRequest& event) {
    const std::uint16_t s = event.from;
    const UserId u = event.device.key;
    // Drops the own slot, the own key arriving under another slot, and slots without a member.
    if (s == own_slot(state) || (state.own_identity && *state.own_identity == u) || !member(state, s)) return;
    const std::string name = member_display_name(state.members, s);
    // This user had asked first, so the incoming request is the yes. Erasing the mark while
    // testing it means a repeat doesn't announce the friendship twice.
    if (state.friend_requests_sent.erase(s) > 0) {
        state.befriended.insert(s);
        state.friend_events.push_back(FriendEvent{FriendEventKind::NowFriends, u, name});
        push_room_toast(state, widgets::ToastKind::Short, tr_format("{name} and you are now friends", {{"name", name}}));
        return;
    }
    bool take_anyway = false;
    if (auto known = state.friend_states.find(u); known != state.friend_states.end()) {
        switch (known->second) {
            // A request already received and stored is shown again even when friend_requests_open
            // is off; the other checks still apply.
            case settings_store::FriendState::Received: take_anyway = true; break;
            case settings_store::FriendState::Ignored: return;
            default:
                // Stops an endless exchange. If both sides know each other, each answers a request
                // with one of its own, and the second to arrive finds the slot in befriended and
                // ends there.
                if (state.befriended.contains(s)) return;
                if (state.own_identity) {
                    // The answer needs the own key. Without one nothing is sent or reported, but
                    // the slot is still marked below, so a repeat is ignored.
                    send_to_host(state, wire::guest::FriendRequest{s, wire::DeviceId{*state.own_identity}});
                    state.friend_events.push_back(FriendEvent{FriendEventKind::NowFriends, u, name});
                }
                state.befriended.insert(s);
                return;
        }
    }
    if (!take_anyway && !state.friend_requests_open) return;
    // One waiting request per slot: repeats add neither an entry nor a sound.
    if (std::any_of(state.room_friend_requests.begin(), state.room_friend_requests.end(),
                    [&](const RoomFriendRequest& r) { return r.slot == s; }))
        return;
    state.room_friend_requests.push_back(RoomFriendRequest{s, u});
    state.friend_events.push_back(FriendEvent{FriendEventKind::RequestReceived, u, name});
    play_room_cue_throttled(state, RoomCue::Attention);
}

void peer_music(RoomScreenState& state, const wire::host::PeerMusic& event) {
    std::optional<std::string> music;
    if (event.music) music = normalize_text_2000_owned(*event.music);
    RoomMemberView* sharer = other_member(state, event.peer);
    if (!sharer) return;
    // Taken before the new value is stored, so only the change from none to some or back is
    // announced. Going from one app to another updates the entry silently.
    const bool had = sharer->music.has_value();
    sharer->music = music;
    if (!had && music) {
        // During the quiet time the music is stored but neither told nor sounded, since it is most
        // likely an old share announced again to the new host.
        if (!past_host_change_quiet(state)) return;
        state.chat.push_system(
            tr_format("{name} is sharing music from {app}", {{"name", sharer->name()}, {"app", *music}}));
        play_room_cue_throttled(state, RoomCue::ShareStarted);
    } else if (had && !music) {
        state.chat.push_system(tr_format("{name} stopped sharing music", {{"name", sharer->name()}}));
    }
}

// The numbered steps depend on their order: the old name is read before the member is removed,
// members are settled before names and watched screens are looked up, and own shares are announced
// last.
void host_changed(RoomScreenState& state, const wire::host::HostChanged& event) {
    // 1
    const std::uint16_t old_slot = state.host_slot;
    // Saved now because step 3 may erase this member, and step 5 still needs the name.
    const std::string old_host = member_display_name(state.members, old_slot);
    state.host_slot = event.host;
    if (state.call) state.call->host_slot = event.host;
    // 2
    state.member_badges.clear();
    state.member_levels.clear();
    state.verified_members.clear();
    state.member_proof_sent = false;
    state.reconnecting = false;
    // Starts the 15 seconds in which started shares and music make no sound.
    state.host_changed_at = state.now();
    state.link_checked_at.reset();
    state.invite_text.reset();
    for (auto& [slot, view] : state.members) view.link_direct.reset();
    // 3: the old host has left, even while the new one still holds its
    // place for the resume time.
    const bool old_host_left = old_slot != event.host;
    // Lets peer_left know that the end of this slot has already been told.
    state.departed_host = old_host_left ? std::optional<std::uint16_t>(old_slot) : std::nullopt;
    // Example: the host goes from 1 to 2 and the event lists 1, 2 and 4, while the map holds 1, 2,
    // 4 and 7. Slots 2 and 4 stay, 7 goes because it isn't listed, and 1 goes although it is.
    auto stays = [&](std::uint16_t slot) {
        if (old_host_left && slot == old_slot) return false;
        return std::any_of(event.peers.begin(), event.peers.end(), [&](const wire::PeerInfo& p) { return p.id == slot; });
    };
    bool removed = false;
    for (auto it = state.members.begin(); it != state.members.end();) {
        // Copied out because the erase below destroys the entry, and the audio command still needs
        // the slot.
        const std::uint16_t slot = it->first;
        if (stays(slot)) {
            ++it;
            continue;
        }
        it = state.members.erase(it);
        audio_command(state, audio::ForgetMember{slot});
        removed = true;
    }
    // One sound for the whole change, however many members went.
    if (removed) play_room_cue_throttled(state, RoomCue::Left);
    // 4
    for (const wire::PeerInfo& peer : event.peers) {
        // Without this skip the old host, still listed while its place is held, would be added
        // again right after step 3 removed it.
        if (old_host_left && peer.id == old_slot) continue;
        if (RoomMemberView* known = member(state, peer.id)) {
            // Only voice and share are taken from the event; a known member keeps the profile and
            // pictures already held here.
            known->muted = peer.voice.muted;
            known->deafened = peer.voice.deafened;
            known->share = peer.share;
        } else {
            // Members missed so far are added without a chat line or sound.
            state.members.insert_or_assign(peer.id, new_room_member(peer));
        }
    }
    // 5, 6
    state.chat.push_system(tr_format("{name} has left", {{"name", old_host}}));
    if (own_slot(state) != event.host) {
        state.chat.push_system(
            tr_format("{name} is now the host", {{"name", member_display_name(state.members, event.host)}}));
    } else {
        state.chat.push_system(std::string(tr("You are now the host")));
        push_room_toast(state, widgets::ToastKind::Warning,
                        std::string(tr("You are now the host. Earlier invites no longer work")));
    }
    // Two hosts had taken the room over apart: this device's part moved over.
    if (event.merged) {
        const std::string text = tr_format("The room had split in two and is one again. {name} hosts it now.",
                                           {{"name", member_display_name(state.members, event.host)}});
        state.chat.push_system(text);
        push_room_toast(state, widgets::ToastKind::Notice, text);
    }
    // 7
    state.window_title = room_title(state) + " · Tolvenar";
    // 8
    const std::vector<std::uint16_t> watched = state.watched_screens;
    for (std::uint16_t slot : watched)
        if (!member(state, slot)) forget_watched_screen(state, slot);
    // 9
    const bool several_allowed = state.call && state.call->session && state.call->session->host_minor_ge_1();
    if (!several_allowed && state.watched_screens.size() >= 2) {
        // Keeps the screen added last. With 4, 6 and 9 watched, 9 is taken out first so that
        // clearing affects only 4 and 6, and is then put back as the only one.
        const std::uint16_t last = state.watched_screens.back();
        state.watched_screens.pop_back();
        clear_watched_screens(state);
        state.watched_screens.push_back(last);
    }
    // 10
    send_to_host(state, wire::guest::Voice{wire::VoiceState{state.muted, state.deafened}});
    // 11: the new host hears the own announcements again.
    state.friend_tag_sent = false;
    state.own_pictures.last_card_sent.reset();
    state.own_pictures.last_talking_pixels_sent.reset();
    state.own_pictures.last_talking_gif_sent.reset();
    state.own_pictures.backdrop_announced.reset();
    state.own_pictures.backdrop_announced_at.reset();
    state.seal_sent.reset();
    state.badge_proof_sent.reset();
    state.decor_sent.reset();
    state.banner_gif_sent.reset();
    state.banner_gif_sent_at.reset();
    // 12
    end_injected_input(state);
    state.controlled_by.reset();
    state.accepted_controller.reset();
    state.control_asked.reset();
    state.controlling.reset();
    state.control_requests.clear();
    state.sent_modifiers = SentModifiers{};
    state.last_pointer.reset();
    // 13
    if (state.screen_share_stop) send_to_host(state, wire::guest::StartShare{state.screen_share_stop->info()});
    if (state.music_share) send_to_host(state, wire::guest::Music{state.music_share->app});
}

void peer_seal(RoomScreenState& state, wire::host::PeerSeal& event) {
    // A seal of any size other than 112 bytes is ignored, as is one that arrives outside a
    // session.
    if (!state.call || !state.call->session || event.seal.sealed.size() != SEALED_BYTES) return;
    auto key = state.call->session->room_key();
    if (!key) return;
    for (StoredSeal& stored : state.seals) {
        // Slot and room key together name a seal: a newer one for the same pair replaces the old,
        // while one under another key gets its own entry.
        if (stored.slot == event.peer && stored.room_key == *key) {
            stored.seal = std::move(event.seal);
            return;
        }
    }
    // Comes after the search, so a full list still lets known members replace their seal and turns
    // away only new pairs.
    if (state.seals.size() >= MAX_SEALS) return;
    state.seals.push_back(StoredSeal{std::move(*key), event.peer, std::move(event.seal)});
}

void peer_proof(RoomScreenState& state, wire::host::PeerProof& event) {
    if (event.proof.signature.size() != SIGNATURE_BYTES) return;
    const std::size_t count = state.chat.size();
    // Walks from the newest entry back. With 100 entries it visits 99 down to 60, with 12 it
    // visits 11 down to 0, and with none the loop doesn't run.
    for (std::size_t back = 0; back < std::min(count, PROOF_SEARCH); ++back) {
        ChatItem& item = state.chat[count - 1 - back];
        ProofCheck* check = std::visit(
            [&](auto& entry) -> ProofCheck* {
                // System lines have no author or proof fields, so this must be decided at compile
                // time for the visitor to build.
                if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, ChatSystem>) {
                    return nullptr;
                } else {
                    // An entry that already has its proof is passed over, so when an author sends
                    // the same text twice, the second proof reaches the other entry.
                    if (entry.author_slot != event.from || entry.proof.proof) return nullptr;
                    return entry.proof.content_hash == event.proof.hash ? &entry.proof : nullptr;
                }
            },
            item);
        if (check) {
            check->proof = std::move(event.proof);
            return;
        }
    }
}

void peer_badge(RoomScreenState& state, const wire::host::PeerBadge& event) {
    const std::uint16_t s = event.peer;
    std::optional<SecretArray<32>> room_key;
    if (state.call && state.call->session) room_key = state.call->session->room_key();
    // With no badge, authority or room key there is nothing to check against, and older results
    // for the slot are removed rather than left standing. The own slot gets no entry in these
    // maps.
    if (!event.badge || !state.badge_authority || !room_key || s == own_slot(state)) {
        state.member_levels.erase(s);
        state.member_badges.erase(s);
        return;
    }
    const std::uint64_t now = unix_seconds(state);
    // Both checks take the room key, the slot and the current time along with the badge.
    auto checked = documents::verify_badge_proof(*event.badge, *state.badge_authority, room_key->bytes(), s, now);
    const auto level = protocol::verify_room_badge(*event.badge, *state.badge_authority, room_key->bytes(), s, now);
    // The level from verify_room_badge wins, then the one inside the checked badge; with neither,
    // the stored level goes. A level can therefore remain even when the badge itself is erased
    // just below.
    if (level.valid) state.member_levels[s] = level.level;
    else if (checked && checked->level) state.member_levels[s] = *checked->level;
    else state.member_levels.erase(s);
    if (!checked) {
        state.member_badges.erase(s);
        return;
    }
    // Every device may see the ban, but only the one hosting asks for the kick.
    if (checked->sanction && checked->sanction->kind == documents::SanctionKind::Ban && hosting(state))
        send_to_host(state, wire::guest::Kick{s});
    state.member_badges.insert_or_assign(s, std::move(*checked));
}

// A member's proof of community membership, checked against this room;
// a removed member is sent away by the host before anything is recorded.
void peer_member(RoomScreenState& state, const wire::host::PeerMember& event) {
    if (!state.community) return;
    const std::uint16_t s = event.peer;
    std::optional<std::array<std::uint8_t, 32>> room_id;
    std::optional<SecretArray<32>> room_key;
    if (state.call && state.call->session) {
        room_id = state.call->session->room_id();
        room_key = state.call->session->room_key();
    }
    community::ProofCheck check;
    // When the proof, room id or room key is missing, the check keeps its default state and goes
    // to the validity test like that.
    if (event.proof && room_id && room_key)
        check = community::verify_member_proof(*event.proof, state.community->id, *room_id, room_key->bytes(), s);
    if (!check.valid()) {
        // A failed check takes away an earlier membership, except for the own slot, whose entry is
        // left as it is.
        if (s != own_slot(state)) state.verified_members.erase(s);
        return;
    }
    const bool founder = check.kind == community::ProofCheck::Kind::Founder;
    // The founder is exempt from the removal marks. For others, the marks lead to a kick only
    // where this device is hosting and has marks applied.
    if (!founder && state.applied_removed_marks && community::marks_contain_member(*state.applied_removed_marks, check.key) &&
        hosting(state)) {
        send_to_host(state, wire::guest::Kick{s});
        state.chat.push_system(tr_format("{name} was removed from the community and can't be here",
                                         {{"name", member_display_name(state.members, s)}}));
        return;
    }
    state.verified_members[s] = VerifiedMember{founder, check.key};
}

}  // namespace

// The text is kept together with its minute, so arrivals at 12:04:10 and 12:04:50 share one
// conversion to local time and 12:05:00 makes a new one.
std::string arrival_time(RoomScreenState& state) {
    const auto wall = state.wall_now();
    const std::int64_t minute = std::chrono::duration_cast<std::chrono::minutes>(wall.time_since_epoch()).count();
    if (state.arrival_minute && state.arrival_minute->first == minute) return state.arrival_minute->second;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
    std::tm local{};
    localtime_r(&seconds, &local);
    // Hours and minutes take five characters and the closing zero a sixth, so eight bytes are
    // enough.
    char text[8] = {};
    std::strftime(text, sizeof text, "%H:%M", &local);
    state.arrival_minute.emplace(minute, text);
    return text;
}

void note_incoming_chat(RoomScreenState& state, std::uint16_t author) {
    // In the narrow layout the chat shows only while its sheet is open.
    const bool in_view = state.drawn_layout == RoomLayout::Narrow
                             ? state.narrow_chat_open
                             : state.watched_screens.empty() || state.chat_open;
    const bool own = author == own_slot(state);
    // The count follows whether the chat is on view, not whether the window has focus.
    if (!in_view && !own) ++state.unread_chat;
    if (own) return;
    // An unknown focus counts as focused. Example: with the chat in view but the window unfocused,
    // the unread count stays put and the sound still plays.
    if (in_view && (!state.window_focused || *state.window_focused)) return;
    play_room_cue_throttled(state, RoomCue::Attention);
}

// The event is taken by value, so branches can move texts, pictures and profiles out of it. It
// must not be read again after the visit.
std::optional<LeaveRequest> handle_room_event(RoomScreenState& state, wire::HostMessage event) {
    using namespace wire::host;
    std::optional<LeaveRequest> leave;
    std::visit(
        [&](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, PeerJoined>) {
                peer_joined(state, e.peer);
            } else if constexpr (std::is_same_v<T, PeerLeft>) {
                peer_left(state, e.peer);
            } else if constexpr (std::is_same_v<T, PeerProfile>) {
                if (RoomMemberView* m = member(state, e.peer)) {
                    apply_member_profile(*m, std::move(e.profile));
                    gui::note_peer_text({state.text_room, e.peer}, m->name());
                }
            } else if constexpr (std::is_same_v<T, PeerVoice>) {
                if (RoomMemberView* m = member(state, e.peer)) {
                    m->muted = e.voice.muted;
                    m->deafened = e.voice.deafened;
                }
            } else if constexpr (std::is_same_v<T, ShareStarted>) {
                share_started(state, e);
            } else if constexpr (std::is_same_v<T, ShareStopped>) {
                share_stopped(state, e.peer);
            } else if constexpr (std::is_same_v<T, Chat>) {
                chat_text(state, e.from, e.text, std::nullopt);
            } else if constexpr (std::is_same_v<T, Viewers>) {
                state.share_viewers = e.count;
                // The share is told whether anyone watches: a count of 0 passes false, any other
                // count true.
                if (state.screen_share_stop) state.screen_share_stop->set_watched(e.count != 0);
            } else if constexpr (std::is_same_v<T, KeyframeNeeded>) {
                // The message is not read for which picture it means, so both the screen share and
                // the camera are asked if they are running.
                if (state.screen_share_stop) state.screen_share_stop->request_keyframe();
                if (state.camera) state.camera->request_keyframe();
            } else if constexpr (std::is_same_v<T, Kicked>) {
                // Only the reason is set here. The caller gets it after the visit and does the
                // leaving.
                leave = LeaveWithReason{std::string(tr("You were removed from the room."))};
            } else if constexpr (std::is_same_v<T, RoomClosed>) {
                leave = LeaveWithReason{std::string(tr("The host closed the room."))};
            } else if constexpr (std::is_same_v<T, Reconnecting>) {
                // Stays set until cleared elsewhere, for instance by host_changed. The link kind
                // is unknown meanwhile, since the old link no longer tells anything.
                state.reconnecting = true;
                state.own_link_kind = LinkKind::Unknown;
            } else if constexpr (std::is_same_v<T, HostChanged>) {
                host_changed(state, e);
            } else if constexpr (std::is_same_v<T, wire::host::ChatImage>) {
                chat_image(state, e);
            } else if constexpr (std::is_same_v<T, wire::host::ChatReply>) {
                // Replies take the same path as plain chat; only the quote is normalized here, as
                // chat_text cleans the message alone.
                chat_text(state, e.from, e.text, ChatReply{normalize_text_2000_owned(std::move(e.quote)), e.to});
            } else if constexpr (std::is_same_v<T, FriendRequest>) {
                friend_request(state, e);
            } else if constexpr (std::is_same_v<T, FriendTag>) {
                if (other_member(state, e.from)) {
                    // Stored before recognition runs, so the pass over the tags already includes
                    // this one.
                    state.friend_tags.insert_or_assign(e.from, FriendTagEntry{e.salt, e.tag});
                    recognize_friend_tags(state);
                }
            } else if constexpr (std::is_same_v<T, PeerCard>) {
                if (RoomMemberView* m = other_member(state, e.peer)) apply_member_card(*m, std::move(e.card));
            } else if constexpr (std::is_same_v<T, PeerLink>) {
                // Looks up any member, the own entry included, unlike the picture and decoration
                // branches, which skip it.
                if (RoomMemberView* m = member(state, e.peer)) {
                    m->link_rtt_ms = e.link.rtt_ms;
                    m->link_direct = e.link.direct;
                }
            } else if constexpr (std::is_same_v<T, PeerTalkingAvatar>) {
                if (RoomMemberView* m = other_member(state, e.peer)) talking_avatar_texture(*m, e.avatar);
            } else if constexpr (std::is_same_v<T, FileOffer>) {
                file_offer(state, e);
            } else if constexpr (std::is_same_v<T, PeerMusic>) {
                peer_music(state, e);
            } else if constexpr (std::is_same_v<T, ControlRequested>) {
                on_control_requested(state, e.viewer);
            } else if constexpr (std::is_same_v<T, Controller>) {
                on_controller(state, e.sharer, e.viewer);
            } else if constexpr (std::is_same_v<T, ControlInput>) {
                on_control_input(state, e.from, e.input);
            } else if constexpr (std::is_same_v<T, PeerBadge>) {
                peer_badge(state, e);
            } else if constexpr (std::is_same_v<T, PeerTalkingGif>) {
                if (RoomMemberView* m = other_member(state, e.peer)) talking_gif_textures(*m, e.gif);
            } else if constexpr (std::is_same_v<T, PeerBackdrop>) {
                if (RoomMemberView* m = other_member(state, e.peer)) decode_member_backdrop(*m, e.image);
            } else if constexpr (std::is_same_v<T, PeerSeal>) {
                peer_seal(state, e);
            } else if constexpr (std::is_same_v<T, PeerProof>) {
                peer_proof(state, e);
            } else if constexpr (std::is_same_v<T, PeerMember>) {
                peer_member(state, e);
            } else if constexpr (std::is_same_v<T, PeerDecor>) {
                if (RoomMemberView* m = other_member(state, e.peer)) m->decor = wire::sanitize_decor(std::move(e.decor));
            } else if constexpr (std::is_same_v<T, PeerBannerGif>) {
                if (RoomMemberView* m = other_member(state, e.peer)) m->set_banner_gif(std::move(e.gif));
            } else if constexpr (std::is_same_v<T, PeerTyping>) {
                // The time is passed along so that the typing list can tell how old a notice is.
                // Own notices and unknown slots are left out.
                if (other_member(state, e.peer)) state.typing.update(e.peer, e.channel, e.active, state.now());
            }
            // Welcome, Rejected, Succession, HostLeaving, PeerCommunity and
            // PeerJuntos belong to the join flow and the session.
        },
        event);
    return leave;
}

}  // namespace tolvenar::room_screen
