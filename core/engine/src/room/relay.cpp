// The actor's own relay rules: voice and video packets stamped once with the
// sender's slot and shared by every recipient, and link reports.
#include <cstdlib>

#include "protocol/facts.h"
#include "room/operations.h"

namespace tolvenar::room {

namespace {

constexpr auto KEYFRAME_ASK_INTERVAL = std::chrono::seconds(1);

// The shared copy, counted against one member's video budget until its
// writer lets go of it (or the queue refuses it).
wire::PacketBytes counted_for(const wire::PacketBytes& copy, const std::shared_ptr<std::atomic<std::size_t>>& counter) {
    const std::size_t size = copy->size();
    counter->fetch_add(size);
    return wire::PacketBytes(copy.get(), [keep = copy, counter, size](const std::vector<std::uint8_t>*) {
        counter->fetch_sub(size);
    });
}

bool queue_video(RoomMember& member, const wire::PacketBytes& copy) {
    const std::size_t queued = member.queued_video_bytes->load();
    if (queued > 0 && queued + copy->size() > VIDEO_QUEUE_BYTE_BUDGET) return false;
    return static_cast<bool>(member.queues.video.try_send(counted_for(copy, member.queued_video_bytes)));
}

// Whether `from` may send audio of this kind now; false for unknown kinds.
bool may_send_audio(const RoomMember& from, std::uint8_t kind) {
    switch (kind) {
    case wire::AUDIO_KIND_VOICE: return !from.info.voice.muted;
    case wire::AUDIO_KIND_SCREEN_SOUND: return from.info.share.has_value();
    case wire::AUDIO_KIND_MUSIC: return from.music.has_value();
    default: return false;
    }
}

// Whether member `to` (in `to_slot`) gets audio of this kind from `from_slot`.
bool hears_audio(std::uint16_t to_slot, const RoomMember& to, std::uint16_t from_slot, std::uint8_t kind) {
    if (to_slot == from_slot || to.info.voice.deafened) return false;
    if (kind == wire::AUDIO_KIND_SCREEN_SOUND && !to.watching.contains(from_slot)) return false;
    if (kind == wire::AUDIO_KIND_MUSIC && to.minor < protocol::MIN_VERSION_MUSIC) return false;
    return true;
}

// Everything the routes are built from, member by member in slot order:
// its slot, admission, protocol minor, voice, share and music, and whom it
// watches. Kept in step with may_send_audio and hears_audio.
void collect_route_inputs(const RoomState& state, std::vector<std::uint64_t>& out) {
    out.clear();
    for (const auto& [slot, member] : state.members) {
        const std::uint64_t flags = (member.info.voice.muted ? 1u : 0u) | (member.info.voice.deafened ? 2u : 0u) |
                                    (member.info.share ? 4u : 0u) | (member.music ? 8u : 0u) |
                                    (member.queues.datagrams ? 16u : 0u);
        out.push_back(slot | (std::uint64_t{member.minor} << 16) | (flags << 24) |
                      (std::uint64_t{member.watching.size()} << 32));
        out.push_back(member.admission);
        for (const std::uint16_t watched : member.watching) out.push_back(watched);
    }
}

}  // namespace

void relay_audio(RoomState& state, std::uint16_t slot, const wire::PacketBytes& packet) {
    auto sender = state.members.find(slot);
    if (sender == state.members.end()) return;
    if (packet->size() < wire::MIN_RELAYED_AUDIO_BYTES || packet->size() > wire::MAX_DATAGRAM_BYTES) return;
    const std::uint8_t kind = (*packet)[0];
    if (!may_send_audio(sender->second, kind)) return;
    const wire::PacketBytes copy = wire::stamp_packet_slot(*packet, wire::AUDIO_SLOT_OFFSET, slot);
    std::vector<p2p::Connection>& targets = state.relay_targets;
    targets.clear();
    for (auto& [to, member] : state.members) {
        if (!hears_audio(to, member, slot, kind)) continue;
        if (member.queues.datagrams) {
            targets.push_back(*member.queues.datagrams);
            continue;
        }
        // A full queue loses this packet for this member only.
        (void)member.queues.audio.try_send(copy);
    }
    // One hand-over for every guest's copy; a full send buffer loses the
    // oldest of that guest's datagrams only.
    if (!targets.empty()) p2p::Connection::send_datagram_to_each(targets, copy);
    targets.clear();
}

void publish_audio_routes(RoomState& state) {
    // Most turns (a chat line, a picture) leave the routes as they were;
    // rebuilding them would copy every member's connection for every sender.
    collect_route_inputs(state, state.audio_route_scratch);
    if (state.audio_route_scratch == state.audio_route_inputs && state.audio_routes.board()->load()) return;
    state.audio_route_inputs = state.audio_route_scratch;  // both keep their places
    auto routes = std::make_shared<AudioRoutes>();
    for (const auto& [slot, from] : state.members) {
        auto& kinds = routes->senders[slot];
        for (std::uint8_t kind = 0; kind < kinds.size(); ++kind) {
            if (!may_send_audio(from, kind)) continue;
            AudioRoute& route = kinds[kind].emplace();
            for (const auto& [to, member] : state.members) {
                if (!hears_audio(to, member, slot, kind)) continue;
                if (member.queues.datagrams) {
                    route.guests.push_back(*member.queues.datagrams);
                } else {
                    route.queues.push_back(member.queues.audio);
                }
            }
        }
    }
    state.audio_routes.board()->publish(std::move(routes));
    // A member gone takes its tap along, so that its connection's last
    // datagrams reach the actor, which knows it no longer.
    std::erase_if(state.audio_tapped, [&state](auto& tapped) {
        if (state.members.contains(tapped.first)) return false;
        tapped.second.set_datagram_tap(nullptr);
        return true;
    });
    for (auto& [slot, member] : state.members) {
        if (!member.queues.datagrams || state.audio_tapped.contains(slot)) continue;
        state.audio_tapped.emplace(slot, *member.queues.datagrams);
        // Held weakly: the connection is held by the routes it reads.
        std::weak_ptr<AudioRouteBoard> board = state.audio_routes.board();
        // A copy of the slot: a structured binding cannot be captured by
        // every compiler the fuzz build uses.
        member.queues.datagrams->set_datagram_tap([board, from = slot](std::span<const std::uint8_t> datagram) {
            const auto held = board.lock();
            return held && relay_by_routes(*held, from, datagram);
        });
    }
}

void relay_video(RoomState& state, std::uint16_t slot, const wire::PacketBytes& packet) {
    if (packet->size() < wire::MIN_RELAYED_VIDEO_BYTES || packet->size() > wire::MAX_RELAYED_VIDEO_BYTES) return;
    auto sender = state.members.find(slot);
    if (sender == state.members.end()) return;
    const std::uint8_t flags = (*packet)[6];
    const bool key_frame = (flags & wire::VIDEO_FLAG_KEY_FRAME) != 0;
    const bool camera = (flags & wire::VIDEO_FLAG_CAMERA) != 0;
    const task::SteadyTime now = state.now();
    if (camera)
        sender->second.last_open_video_at = now;
    else if (!sender->second.info.share)
        return;

    const wire::PacketBytes copy = wire::stamp_packet_slot(*packet, wire::VIDEO_SLOT_OFFSET, slot);
    const KeyframeWaitKey key{slot, camera ? 1 : 0};
    bool ask = false;
    for (auto& [to, member] : state.members) {
        if (camera ? to == slot : !member.watching.contains(slot)) continue;
        auto wait = member.keyframe_waits.find(key);
        if (wait != member.keyframe_waits.end()) {
            if (!key_frame) {
                // Withheld until the next key frame; ask again at most once
                // a second and within the member's bucket.
                const auto& asked = wait->second;
                if (asked && *asked <= now && now - *asked < KEYFRAME_ASK_INTERVAL) continue;
                if (asked && *asked > now) continue;
                if (member.buckets.take(Bucket::KeyframeRequests, now)) {
                    wait->second = now;
                    ask = true;
                }
                continue;
            }
            member.keyframe_waits.erase(wait);
        }
        if (queue_video(member, copy)) continue;
        std::optional<task::SteadyTime> asked;
        if (member.buckets.take(Bucket::KeyframeRequests, now)) {
            asked = now;
            ask = true;
        }
        member.keyframe_waits.insert_or_assign(key, asked);
    }
    if (ask) send_to_member(state, slot, wire::host::KeyframeNeeded{});
}

void handle_link(RoomState& state, std::uint16_t slot, std::uint16_t rtt_ms, bool direct) {
    auto found = state.members.find(slot);
    if (found == state.members.end()) return;
    auto& member = found->second;
    bool news = !member.link;
    if (member.link) {
        const std::int64_t before = member.link->rtt_ms == 0 ? 1 : member.link->rtt_ms;
        const std::int64_t reported = rtt_ms == 0 ? 1 : rtt_ms;
        const std::int64_t allowed = std::max<std::int64_t>(before / 5, 10);
        news = direct != member.link->direct || std::llabs(reported - before) > allowed;
    }
    if (!news) return;
    member.link = wire::LinkInfo{direct, rtt_ms};
    send_to_slots(state, member_slots_with_minor(state, protocol::MIN_VERSION_LINK_INFO, std::nullopt), wire::host::PeerLink{slot, *member.link});
}

}  // namespace tolvenar::room
