// Turning an authenticated connection (or the host's own member) into a
// member: its slot, the announcement, its record, the replay of what the
// others published and the Welcome it is answered with.
#include "codec/frame.h"
#include "protocol/facts.h"
#include "room/operations.h"
#include "wire/sanitize.h"

namespace tolvenar::room {

namespace {

// Room for the Welcome's own fields and list length inside one frame.
constexpr std::size_t WELCOME_HEADER_ROOM = 32;

std::size_t encoded_size(const wire::PeerInfo& peer) {
    codec::CompactWriter w;
    codec::write_value(w, peer);
    return w.size();
}

std::uint16_t after(std::uint16_t slot) { return slot == 65'535 ? 1 : static_cast<std::uint16_t>(slot + 1); }

// Each event carries its own copy of the stored value.
void replay_published(RoomState& state, std::uint16_t newcomer, std::uint8_t minor) {
    using namespace wire::host;
    struct Row {
        std::uint8_t minimum;
        std::optional<wire::HostMessage> (*event)(std::uint16_t, const RoomMember&);
    };
    static constexpr Row ROWS[] = {
        {protocol::MIN_VERSION_TALKING_AVATAR, [](std::uint16_t s, const RoomMember& m) -> std::optional<wire::HostMessage> {
             if (!m.talking_avatar) return std::nullopt;
             return PeerTalkingAvatar{s, m.talking_avatar};
         }},
        {protocol::MIN_VERSION_MUSIC, [](std::uint16_t s, const RoomMember& m) -> std::optional<wire::HostMessage> {
             if (!m.music) return std::nullopt;
             return PeerMusic{s, m.music};
         }},
        {protocol::MIN_VERSION_TALKING_GIF, [](std::uint16_t s, const RoomMember& m) -> std::optional<wire::HostMessage> {
             if (!m.talking_gif) return std::nullopt;
             return PeerTalkingGif{s, m.talking_gif};
         }},
        {protocol::MIN_VERSION_BACKDROP, [](std::uint16_t s, const RoomMember& m) -> std::optional<wire::HostMessage> {
             if (!m.backdrop) return std::nullopt;
             return PeerBackdrop{s, m.backdrop};
         }},
        {protocol::MIN_VERSION_BADGE, [](std::uint16_t s, const RoomMember& m) -> std::optional<wire::HostMessage> {
             if (!m.badge) return std::nullopt;
             return PeerBadge{s, m.badge};
         }},
        {protocol::MIN_VERSION_SIGNED_LINES, [](std::uint16_t s, const RoomMember& m) -> std::optional<wire::HostMessage> {
             if (!m.seal) return std::nullopt;
             return PeerSeal{s, *m.seal};
         }},
        {protocol::MIN_VERSION_COMMUNITY, [](std::uint16_t s, const RoomMember& m) -> std::optional<wire::HostMessage> {
             if (!m.membership) return std::nullopt;
             return PeerMember{s, m.membership};
         }},
        {protocol::MIN_VERSION_DECOR, [](std::uint16_t s, const RoomMember& m) -> std::optional<wire::HostMessage> {
             if (!m.decor) return std::nullopt;
             return PeerDecor{s, *m.decor};
         }},
        {protocol::MIN_VERSION_DECOR, [](std::uint16_t s, const RoomMember& m) -> std::optional<wire::HostMessage> {
             if (!m.banner_gif) return std::nullopt;
             return PeerBannerGif{s, m.banner_gif};
         }},
        {protocol::MIN_VERSION_REMOTE_CONTROL, [](std::uint16_t s, const RoomMember& m) -> std::optional<wire::HostMessage> {
             if (!m.controller) return std::nullopt;
             return Controller{s, m.controller};
         }},
        {protocol::MIN_VERSION_LINK_INFO, [](std::uint16_t s, const RoomMember& m) -> std::optional<wire::HostMessage> {
             if (!m.link) return std::nullopt;
             return PeerLink{s, *m.link};
         }},
        {protocol::MIN_VERSION_CARD, [](std::uint16_t s, const RoomMember& m) -> std::optional<wire::HostMessage> {
             if (!m.card) return std::nullopt;
             return PeerCard{s, *m.card};
         }},
        {protocol::MIN_VERSION_FRIENDS, [](std::uint16_t, const RoomMember& m) -> std::optional<wire::HostMessage> {
             if (!m.friend_tag) return std::nullopt;
             return *m.friend_tag;
         }},
    };
    static_assert(std::size(ROWS) == REPLAY_KINDS);

    for (const Row& row : ROWS) {
        if (minor < row.minimum) continue;
        for (const auto& [slot, member] : state.members) {
            if (slot == newcomer) continue;
            if (auto event = row.event(slot, member)) {
                // The newcomer's queue holds a whole replay; should it still
                // refuse, the newcomer is gone and the replay ends.
                if (!state.members.contains(newcomer)) return;
                auto found = state.members.find(newcomer);
                if (!found->second.queues.events.try_send(share_event(std::move(*event)))) {
                    remove_member(state, newcomer);
                    return;
                }
            }
        }
    }
}

// The Welcome's peers, kept within one frame: a peer whose picture does not
// fit any more is listed without it and its whole profile follows as
// PeerProfile; one that does not fit even so follows as PeerJoined.
std::vector<wire::HostMessage> fit_welcome(std::vector<wire::PeerInfo>& peers) {
    std::vector<wire::HostMessage> follow;
    std::vector<wire::PeerInfo> kept;
    kept.reserve(peers.size());
    const std::size_t budget = codec::MAX_MESSAGE_BYTES - WELCOME_HEADER_ROOM;
    std::size_t used = 0;
    for (auto& peer : peers) {
        const std::size_t whole = encoded_size(peer);
        if (used + whole <= budget) {
            used += whole;
            kept.push_back(std::move(peer));
            continue;
        }
        wire::PeerInfo bare = peer;
        bare.profile.avatar.reset();
        const std::size_t small = encoded_size(bare);
        if (used + small <= budget) {
            used += small;
            kept.push_back(std::move(bare));
            follow.emplace_back(wire::host::PeerProfile{peer.id, std::move(peer.profile)});
        } else {
            follow.emplace_back(wire::host::PeerJoined{std::move(peer)});
        }
    }
    peers = std::move(kept);
    return follow;
}

}  // namespace

std::uint16_t next_free_slot(const RoomState& state) {
    std::uint16_t slot = after(state.slot_counter);
    // The caller checked the capacity, so a free slot exists.
    while (state.members.contains(slot) || state.reserved.contains(slot)) slot = after(slot);
    return slot;
}

AdmitAnswer admit_member(RoomState& state, wire::Profile profile, bool local, std::uint8_t minor,
                         std::optional<ResumeRequest> resume, MemberQueueSenders queues,
                         std::optional<p2p::EndpointId> remote_id, wire::VoiceState voice) {
    std::uint16_t slot = 0;
    std::vector<MissedEvent> missed;
    if (!local) voice = {};
    if (!resume) {
        if (state.reserved.size() + state.members.size() >= state.capacity) return fail(JoinRefusal::RoomFull);
        slot = next_free_slot(state);
        state.slot_counter = slot;
    } else {
        auto held = state.reserved.find(resume->slot);
        if (held == state.reserved.end()) return fail(JoinRefusal::BadInvite);
        // The resume key is shared by every member; the place belongs to the
        // endpoint the last successor list named for it.
        if (!local && held->second.endpoint && held->second.endpoint != remote_id) return fail(JoinRefusal::BadInvite);
        missed = std::move(held->second.missed);
        state.reserved.erase(held);
        slot = resume->slot;
        voice = resume->voice;
    }
    if (local) state.owner_slot = slot;

    wire::PeerInfo info{slot, wire::sanitize_room_profile(std::move(profile)), voice, std::nullopt};
    broadcast_to_members(state, wire::host::PeerJoined{info});

    auto placed = state.members.insert_or_assign(slot, RoomMember(std::move(info), std::move(queues), minor, state.now()));
    placed.first->second.admission = ++state.admissions;
    replay_published(state, slot, minor);

    std::vector<wire::PeerInfo> peers;
    for (const auto& [other, member] : state.members) peers.push_back(member.info);
    for (const auto& [other, held] : state.reserved) peers.push_back(held.info);
    std::vector<wire::HostMessage> follow = fit_welcome(peers);
    for (auto& event : follow) send_to_member(state, slot, std::move(event));
    // What was said while the place was held, after the peers it names.
    for (const MissedEvent& event : missed) {
        const MemberEvent& kept = minor >= event.minimum ? event.newer : event.older;
        if (kept) send_event(state, slot, kept);
    }

    const std::uint16_t host = state.owner_slot.value_or(slot);
    broadcast_succession(state);
    build_room_code_record(state);
    return wire::host::Welcome{slot, host, std::move(peers)};
}

}  // namespace tolvenar::room
