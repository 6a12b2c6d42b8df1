/*
 * Turns each message from a room's host into changes of the community's live state: members by
 * slot, their proofs and pictures, stored messages, decrees and charter. handle_channel_room_event
 * takes one event and returns true when the session is over; what the caller has to act on goes
 * into `outcomes`. Payloads from other members branch in on_community, where decrees and charters
 * queue in `store_work` behind unfinished work. Answers to summaries wait in `room.answers`, and
 * send_summary_answers must be called again while it returns false. Proofs that came before the
 * room id or key wait for check_waiting_proofs.
 */
#include "communities/channel_room/room_events.h"

#include <algorithm>
#include <set>
#include <utility>

#include "communities/channel_room/history_work.h"
#include "documents/maker_key.h"
#include "protocol/room_auth.h"
#include "result/overloaded.h"
#include "wire/sanitize.h"

namespace tolvenar::communities {

namespace {

namespace h = wire::host;
using community::ChannelSync;
namespace payload = community::payload;

// Null for a slot not in the roster, which callers must expect. The pointer is good until that
// slot is erased or the roster rebuilt.
ChannelRoomMember* member_at(ChannelRoom& room, std::uint16_t slot) {
    auto found = room.members.find(slot);
    return found == room.members.end() ? nullptr : &found->second;
}

void check_member_proof(CommunityRooms& live, const community::Charter& charter, std::uint16_t slot,
                        const std::optional<wire::MemberProof>& proof) {
    ChannelRoom& room = *live.room;
    // Without a proof this empty check is kept, and further down it replaces whatever the member
    // had proved before.
    community::ProofCheck check;
    const auto room_id = room.session->room_id();
    const auto room_key = room.session->room_key();
    ChannelRoomMember* member = member_at(room, slot);
    if (proof && (!room_id || !room_key)) {
        // The proof is bound to room id and key, so it cannot be judged yet. It is parked with the
        // member, whose earlier check stays in place meanwhile.
        if (member) member->unchecked_proof = proof;
        return;
    }
    if (proof) check = community::verify_member_proof(*proof, live.store.community.id, *room_id, room_key->bytes(), slot);
    // Only the device that hosts sends away, and never the founder.
    if (check.kind == community::ProofCheck::Kind::Member && room.session->hosted_room() &&
        community::marks_contain_member(charter.removed, check.key)) {
        (void)room.commands.try_send(wire::guest::Kick{slot});
    }
    if (member) {
        member->proof = check;
        // A proof parked earlier is outdated now; left in place, check_waiting_proofs would later
        // put its result over this newer one.
        member->unchecked_proof.reset();
        track_verified_member(live.member_pictures, *member);
    }
}

void on_peer_member(CommunityRooms& live, const community::Charter& charter, const h::PeerMember& event) {
    check_member_proof(live, charter, event.peer, event.proof);
}

void on_peer_badge(ChannelRoom& room, const h::PeerBadge& event, const community::StoreNow& now) {
    std::optional<documents::CheckedBadgeProof> badge;
    std::optional<std::uint32_t> level;
    const auto room_key = room.session->room_key();
    // For the own slot, a missing badge or an unknown room key both values stay empty, and the
    // writes below then clear what the member showed before.
    if (event.badge && room_key && event.peer != room.own_slot) {
        const std::uint64_t seconds = now.wall_ms / 1000;
        const documents::MakerKey& status_key = documents::maker_key();
        badge = documents::verify_badge_proof(*event.badge, status_key, room_key->bytes(), event.peer, seconds);
        const auto certified = protocol::verify_room_badge(*event.badge, status_key, room_key->bytes(), event.peer, seconds);
        // The level certified for this room comes first. The level from the badge proof counts
        // only when that certification is not valid, and with neither the level is empty.
        if (certified.valid) level = certified.level;
        else if (badge) level = badge->level;
    }
    if (ChannelRoomMember* member = member_at(room, event.peer)) {
        member->badge = std::move(badge);
        member->level = level;
    }
}

// The answer's parts, made from the store as it is now: the history the
// sender lacks, all decrees, the charter and, when acting as host, the own
// summary.
std::vector<wire::GuestMessage> answer_parts(CommunityRooms& live, const community::Charter& charter,
                                             const SummaryAnswer& answer) {
    std::vector<community::SignedMessage> messages;
    for (const auto& [id, list] : live.store.messages) {
        const community::Channel* channel = charter.channel(id);
        // Messages of a channel that the charter no longer lists, or does not keep, are not handed
        // on.
        if (!channel || !channel->is_kept()) continue;
        const auto known = answer.times.find(id);
        // A channel the sender did not name counts as time 0, so it gets that channel's history
        // from the start, up to the limit.
        const std::uint64_t after = known == answer.times.end() ? 0 : known->second;
        // Pointers first, so that only the messages that pass the limit are copied.
        std::vector<const community::SignedMessage*> newer;
        for (const auto& held : list)
            if (held.message.time > after) newer.push_back(&held.message);
        // Keeps the newest, as the list runs from old to new. Were the limit 100 with 130 newer
        // messages, the first 30 would be skipped and 30 to 129 sent.
        const std::size_t skip = newer.size() > HISTORY_CHANNEL_LIMIT ? newer.size() - HISTORY_CHANNEL_LIMIT : 0;
        for (std::size_t i = skip; i < newer.size(); ++i) messages.push_back(*newer[i]);
    }
    std::vector<community::SignedDeletion> deletions;
    // A summary tells nothing about deletions, so all of them go along each time.
    for (const auto& [number, deletion] : live.store.deletions) deletions.push_back(deletion);
    std::vector<wire::GuestMessage> parts;
    const auto add = [&](const ChannelSync& payload) {
        // A payload that does not encode is left out, and the other parts still go.
        if (auto bytes = community::encode_channel_sync(payload))
            parts.emplace_back(wire::guest::Community{answer.to, std::move(*bytes)});
    };
    if (!messages.empty() || !deletions.empty())
        for (auto& bytes : community::history_payloads(std::move(messages), std::move(deletions)))
            parts.emplace_back(wire::guest::Community{answer.to, std::move(bytes)});
    if (!live.decrees.empty()) add(payload::Decrees{live.decrees});
    if (live.charter) add(payload::Charter{community::encode_signed_charter(*live.charter)});
    // The receiver answers this summary in turn, which brings the host what it lacks. An answer
    // from a member who is not host carries no summary, so the exchange ends there.
    if (acts_as_host(*live.room)) add(payload::Summary{channel_latest_summary(live)});
    return parts;
}

void answer_summary(CommunityRooms& live, const community::Charter& charter, std::uint16_t from,
                    const payload::Summary& summary, const community::StoreNow& now) {
    ChannelRoom& room = *live.room;
    // Limits each sender to one answer per interval. A summary that comes too early is dropped and
    // does not extend the wait.
    if (auto answered = room.summary_answered.find(from);
        answered != room.summary_answered.end() && now.steady - answered->second < SUMMARY_ANSWER_INTERVAL)
        return;
    std::map<std::uint16_t, std::uint64_t> times;
    // Reads no more entries than the limit, however many were sent. If a channel is named twice,
    // the later entry wins.
    for (std::size_t i = 0; i < summary.entries.size() && i < SUMMARY_ENTRY_LIMIT; ++i)
        times[summary.entries[i].channel] = summary.entries[i].time;
    // Only an answer whose parts are not built yet can take the newer times. One already being
    // sent is left to finish, and the new summary gets its own place in the queue.
    const auto waiting = std::find_if(room.answers.begin(), room.answers.end(),
                                      [&](const SummaryAnswer& a) { return a.to == from && !a.parts; });
    if (waiting != room.answers.end()) {
        waiting->times = std::move(times);
    } else {
        // More waiting than a room has members: this one is left unanswered
        // (and not marked so), for the sender's next summary.
        if (room.answers.size() >= SUMMARY_ANSWER_QUEUE) return;
        room.answers.push_back(SummaryAnswer{from, std::move(times), std::nullopt, 0});
    }
    // Marked when queued, not when sent, so a slow command queue does not let one sender pile up
    // answers.
    room.summary_answered[from] = now.steady;
    (void)send_summary_answers(live, charter);
}

void apply_decrees(CommunityRooms& live, const community::Charter& charter, payload::Decrees received,
                   std::vector<ChannelRoomOutcome>& outcomes, const community::StoreNow& now) {
    std::set<community::DecreeNumber> known;
    for (const auto& decree : live.decrees) known.insert(community::decree_number(decree));
    // Each decree is judged against the result of those before it in the batch: one that adds
    // channel 9 lets the next one edit channel 9. The caller's `charter` is not changed.
    community::Charter working = charter;
    std::vector<community::SignedDecree> accepted;
    for (std::size_t i = 0; i < received.decrees.size() && i < DECREE_BATCH_LIMIT; ++i) {
        community::SignedDecree& decree = received.decrees[i];
        // Known covers those stored and those taken from this batch; a copy
        // that did not apply (a forged body under a genuine signature shares
        // its number) does not shut out a later good one.
        const community::DecreeNumber number = community::decree_number(decree);
        if (known.contains(number)) continue;
        community::Charter changed = community::apply_decree(working, live.store.community.id, decree, now.wall_ms);
        // An unchanged charter is the sign that the decree had no effect, whatever the cause. It
        // is neither stored nor passed on, and its number stays open.
        if (changed == working) continue;
        working = std::move(changed);
        known.insert(number);
        accepted.push_back(std::move(decree));
    }
    if (accepted.empty()) return;
    // The host passes on only what applied here, not the batch as received. This and the insertion
    // below copy `accepted`, so both must come before the move into the outcome.
    if (acts_as_host(*live.room)) broadcast_channel_sync(live, payload::Decrees{accepted});
    // Added at once, so that a repeat in the next batch is known and the next summary answer
    // includes them.
    live.decrees.insert(live.decrees.end(), accepted.begin(), accepted.end());
    outcomes.emplace_back(std::in_place_type<outcome::DecreesAccepted>, std::move(accepted));
}

void apply_charter(CommunityRooms& live, const community::Charter& charter, payload::Charter bytes,
                   std::vector<ChannelRoomOutcome>& outcomes) {
    auto opened = community::open_signed_charter(live.store.community.id, bytes.bytes);
    // An equal revision is ignored too, so a charter that comes back to a device that has it is
    // not broadcast again.
    if (!opened || opened->charter.revision <= charter.revision) return;
    if (acts_as_host(*live.room)) broadcast_channel_sync(live, bytes);
    live.announced_revision = opened->charter.revision;
    // The opened charter leaves only through the outcome; `live.charter` is not replaced here. The
    // revision is read above, before the value is released.
    outcomes.emplace_back(std::in_place_type<outcome::NewerCharter>, opened.release_value());
}

void on_community(CommunityRooms& live, const community::Charter& charter, h::PeerCommunity event,
                  std::vector<ChannelRoomOutcome>& outcomes, const community::StoreNow& now) {
    // A history answer is decoded on the worker that checks it: a full one
    // is hundreds of kilobytes.
    if (is_history_payload(event.data)) return take_history_bytes(live, std::move(event.data));
    auto decoded = community::decode_channel_sync(event.data);
    if (!decoded) return;
    std::visit(Overloaded{
                   [&](payload::Message& m) {
                       // The typing mark goes as soon as a post arrives, even if the post is then
                       // not taken.
                       live.typing.remove(event.from);
                       if (take_live_post(live, charter, std::move(m.message), now))
                           outcomes.emplace_back(std::in_place_type<outcome::NewMessage>);
                   },
                   [&](payload::Deletion& d) { take_live_deletion(live, charter, std::move(d.deletion), now); },
                   [&](payload::Summary& s) { answer_summary(live, charter, event.from, s, now); },
                   // Checked off the frame and added over the next frames.
                   [&](payload::History& history) { take_history(live, std::move(history)); },
                   // Behind a history still going in, they wait for it.
                   [&](payload::Decrees& d) {
                       // Any waiting work makes them queue, not only a history, so decrees and
                       // charters are applied in the order they came.
                       if (live.store_work.empty()) apply_decrees(live, charter, std::move(d), outcomes, now);
                       else live.store_work.emplace_back(LiveDecrees{std::move(d)});
                   },
                   [&](payload::Charter& c) {
                       if (live.store_work.empty()) apply_charter(live, charter, std::move(c), outcomes);
                       else live.store_work.emplace_back(LiveCharter{std::move(c)});
                   },
               },
               *decoded);
}

// Everything learned about the members goes with the old roster: proofs, badges, cards and parked
// proofs have to arrive again.
void rebuild_roster(ChannelRoom& room, std::vector<wire::PeerInfo> peers) {
    room.members.clear();
    for (auto& peer : peers) {
        const auto placed = room.members.insert_or_assign(peer.id, new_room_member(std::move(peer.profile))).first;
        gui::note_peer_text({room.text_room, peer.id}, placed->second.name);
    }
}

}  // namespace

// Takes decrees the same way as those applied on arrival. Without a room they are dropped, and the
// list of decrees stays as it was.
void apply_received_decrees(CommunityRooms& live, const community::Charter& charter, payload::Decrees received,
                            std::vector<ChannelRoomOutcome>& outcomes, const community::StoreNow& now) {
    if (live.room) apply_decrees(live, charter, std::move(received), outcomes, now);
}

void apply_received_charter(CommunityRooms& live, const community::Charter& charter, payload::Charter bytes,
                            std::vector<ChannelRoomOutcome>& outcomes) {
    if (live.room) apply_charter(live, charter, std::move(bytes), outcomes);
}

// Sanitises the profile before anything is taken from it, so both joining and a changed profile go
// through the same cleaning. Proof, badge and level start empty. The avatar is shared and
// constant, which lets `member_pictures` hold the same bytes without a copy.
ChannelRoomMember new_room_member(wire::Profile profile) {
    wire::Profile clean = wire::sanitize_room_profile(std::move(profile));
    ChannelRoomMember member;
    member.name = std::move(clean.name);
    if (clean.avatar) member.avatar = std::make_shared<const wire::Bytes>(std::move(*clean.avatar));
    return member;
}

// True for the device that runs the room and for a guest whose slot is named as host. After
// HostChanged the answer can differ, so it is asked anew at each use.
bool acts_as_host(const ChannelRoom& room) {
    return room.session->hosted_room() != nullptr || room.own_slot == room.host_slot;
}

// Pictures are kept by member key, not by slot, so one remains after its member leaves the room.
// Without a valid proof the key is not established and nothing is recorded.
void track_verified_member(MemberPictures& pictures, const ChannelRoomMember& member) {
    if (!member.proof.valid()) return;
    const community::MemberKey& key = member.proof.key;
    // A verified member without an avatar takes the older picture out, so it is not shown after
    // being removed.
    if (!member.avatar) {
        pictures.erase(key);
        return;
    }
    // A full map is emptied as a whole rather than by its oldest entry. Replacing the picture of a
    // key already in it does not add an entry and so clears nothing.
    if (!pictures.contains(key) && pictures.size() >= VERIFIED_AVATAR_LIMIT) pictures.clear();
    pictures[key] = member.avatar;
}

// Takes the last message of each list as its latest, which needs the lists in order of time.
// Channels without messages are left out, and the answering side reads that as time 0.
std::vector<payload::SummaryEntry> channel_latest_summary(const CommunityRooms& live) {
    std::vector<payload::SummaryEntry> entries;
    for (const auto& [id, list] : live.store.messages)
        if (!list.empty()) entries.push_back({id, list.back().message.time});
    return entries;
}

bool send_summary_answers(CommunityRooms& live, const community::Charter& charter) {
    if (!live.room) return true;
    ChannelRoom& room = *live.room;
    while (!room.answers.empty()) {
        SummaryAnswer& answer = room.answers.front();
        // Built only when the answer reaches the front, so it shows the store at that moment and
        // just one answer's parts are held at a time.
        if (!answer.parts) answer.parts = answer_parts(live, charter, answer);
        while (answer.next < answer.parts->size()) {
            auto sent = room.commands.try_send(std::move((*answer.parts)[answer.next]));
            if (sent.is_error()) {
                if (sent.error().error == task::SendError::Closed) {
                    // A closed queue will take nothing more. True tells the caller that there is
                    // nothing left to try again.
                    room.answers.clear();
                    return true;
                }
                // Full: the part stays for the next frame.
                (*answer.parts)[answer.next] = std::move(sent.error().item);
                return false;
            }
            // Counts only parts that were queued. If 3 of 5 fit, `next` is 3 and the following
            // call goes on with the fourth.
            ++answer.next;
        }
        room.answers.pop_front();
    }
    return true;
}

// An empty `target` addresses the whole room. False means the message was not queued and may be
// tried again; without a room there is nothing to do, which counts as done.
bool send_channel_sync(CommunityRooms& live, std::optional<std::uint16_t> target, const ChannelSync& payload) {
    if (!live.room) return true;
    auto bytes = community::encode_channel_sync(payload);
    // What cannot fit is never sent, and counts as done.
    if (!bytes) return true;
    return !live.room->commands.try_send(wire::guest::Community{target, std::move(*bytes)}).is_error();
}

void broadcast_channel_sync(CommunityRooms& live, const ChannelSync& payload) {
    (void)send_channel_sync(live, std::nullopt, payload);
}

// True also when there are no decrees, so a caller that repeats until true does not wait on an
// empty list.
bool send_decrees_to_peer(CommunityRooms& live, std::uint16_t slot) {
    if (live.decrees.empty()) return true;
    return send_channel_sync(live, slot, payload::Decrees{live.decrees});
}

bool send_charter_to_peer(CommunityRooms& live, std::uint16_t slot) {
    if (!live.charter) return true;
    return send_channel_sync(live, slot, payload::Charter{community::encode_signed_charter(*live.charter)});
}

bool handle_channel_room_event(CommunityRooms& live, const community::Charter& charter, wire::HostMessage event,
                               std::vector<ChannelRoomOutcome>& outcomes, const community::StoreNow& now) {
    if (!live.room) return true;
    ChannelRoom& room = *live.room;
    return std::visit(
        Overloaded{
            [&](h::PeerJoined& e) {
                // A slot can be given to someone new, so the whole entry is replaced and no proof
                // or badge of an earlier holder carries over.
                const auto placed =
                    room.members.insert_or_assign(e.peer.id, new_room_member(std::move(e.peer.profile))).first;
                gui::note_peer_text({room.text_room, e.peer.id}, placed->second.name);
                return false;
            },
            [&](h::PeerLeft& e) {
                room.members.erase(e.peer);
                live.typing.remove(e.peer);
                return false;
            },
            [&](h::PeerProfile& e) {
                if (ChannelRoomMember* member = member_at(room, e.peer)) {
                    ChannelRoomMember fresh = new_room_member(std::move(e.profile));
                    // Only name and avatar are taken over. Proof, badge and card belong to the
                    // same member and stay, and the picture is tracked again because the avatar
                    // may have changed or gone.
                    member->name = std::move(fresh.name);
                    gui::note_peer_text({room.text_room, e.peer}, member->name);
                    member->avatar = std::move(fresh.avatar);
                    track_verified_member(live.member_pictures, *member);
                }
                return false;
            },
            [&](h::Kicked&) {
                // Whoever hosts can send anyone away; only the owner's
                // charter says the user is out of the community. Otherwise
                // the session ends and the next opening comes after the
                // usual wait.
                if (live.store.member_key &&
                    community::marks_contain_member(charter.removed, live.store.member_key->public_key()))
                    live.removed = true;
                return true;
            },
            [&](h::RoomClosed&) { return true; },
            [&](h::HostChanged& e) {
                room.host_slot = e.host;
                // The new roster holds no proofs, so the own one counts as unsent even if room,
                // key and slot are the same as before.
                room.proof_sent.reset();
                rebuild_roster(room, std::move(e.peers));
                return false;
            },
            [&](h::PeerCard& e) {
                // The own slot is skipped here, as it is for badge, decor and typing: what the
                // room says about this device is not taken over.
                if (ChannelRoomMember* member = member_at(room, e.peer); member && e.peer != room.own_slot)
                    member->card = std::make_shared<const wire::Card>(wire::sanitize_card(std::move(e.card)));
                return false;
            },
            [&](h::PeerBadge& e) {
                on_peer_badge(room, e, now);
                return false;
            },
            [&](h::PeerMember& e) {
                on_peer_member(live, charter, e);
                return false;
            },
            [&](h::PeerCommunity& e) {
                on_community(live, charter, std::move(e), outcomes, now);
                return false;
            },
            [&](h::PeerDecor& e) {
                if (ChannelRoomMember* member = member_at(room, e.peer); member && e.peer != room.own_slot)
                    member->decor = wire::sanitize_decor(std::move(e.decor));
                return false;
            },
            [&](h::PeerTyping& e) {
                // Typing needs a channel and a member in the roster, so a late event for someone
                // who has left does not bring their mark back.
                if (!e.channel || e.peer == room.own_slot || !member_at(room, e.peer)) return false;
                live.typing.update(e.peer, e.channel, e.active, now.steady);
                return false;
            },
            [](auto&) { return false; },
        },
        event);
}

void check_waiting_proofs(CommunityRooms& live, const community::Charter& charter) {
    // Both values must be known, or check_member_proof would only park each proof again.
    if (!live.room || !live.room->session->room_id() || !live.room->session->room_key()) return;
    // Each proof is taken out of its member before the check, which resets that same field. The
    // check changes entries but never adds or erases one, so the loop over the map stays valid.
    for (auto& [slot, member] : live.room->members)
        if (member.unchecked_proof) check_member_proof(live, charter, slot, std::exchange(member.unchecked_proof, {}));
}

}  // namespace tolvenar::communities
