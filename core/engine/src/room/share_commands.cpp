// Screen sharing, watching, key frames, remote control and file offers:
// the state by which the actor relays video, and who may steer whose screen.
#include "net/endpoint.h"
#include "protocol/facts.h"
#include "room/clean.h"
#include "room/commands.h"
#include "transfer/file_name.h"
#include "wire/sanitize.h"

namespace tolvenar::room {

namespace {

// Only sharers taken into the set count towards this, not entries that were passed over.
constexpr std::size_t MAX_WATCHED = 16;
constexpr auto OPEN_VIDEO_RECENT = std::chrono::seconds(3);

// A member is sharing exactly while its share field holds a value; a slot that is not in the room
// counts as not sharing.
bool sharing_member(const RoomState& state, std::uint16_t slot) {
    auto found = state.members.find(slot);
    return found != state.members.end() && found->second.info.share.has_value();
}

}  // namespace

// Announces a new or changed share to the whole room, the sharer included. A zero width, height or
// frame rate drops the command and leaves an earlier share as it was. The slot must belong to a
// member, since at() throws otherwise.
void handle_start_share(RoomState& state, std::uint16_t slot, const wire::guest::StartShare& command) {
    const auto& info = command.info;
    if (info.width == 0 || info.height == 0 || info.fps == 0) return;
    auto& share = state.members.at(slot).info.share;
    // The same share announced again would only repeat itself to everyone.
    if (share == info) return;
    // Stored before the broadcast: a full queue there can remove this very member, after which the
    // reference no longer points at anything.
    share = info;
    broadcast_to_members(state, wire::host::ShareStarted{slot, info});
}

// The list replaces what the member watched before, so an empty list, or one naming nobody who
// shares, ends all its watching.
void handle_watching(RoomState& state, std::uint16_t slot, const wire::guest::Watching& command) {
    std::set<std::uint16_t> watching;
    std::size_t taken = 0;
    for (const std::uint16_t sharer : command.sharers) {
        if (taken == MAX_WATCHED) break;
        // Passed over before counting, so the member's own slot or an idle one at the head of the
        // list does not push out a real sharer.
        if (sharer == slot || !sharing_member(state, sharer)) continue;
        watching.insert(sharer);
        ++taken;
    }
    replace_watching(state, slot, std::move(watching));
}

// Asks a sharer for a key frame on two grounds: the asker watches it, or its open video was seen
// lately.
void handle_request_keyframe(RoomState& state, std::uint16_t slot, const wire::guest::RequestKeyframe& command) {
    const task::SteadyTime now = state.now();
    auto& sender = state.members.at(slot);
    // Paid before the target is looked at, so a request that leads nowhere also uses up the
    // asker's allowance.
    if (!sender.buckets.take(Bucket::KeyframeRequests, now)) return;
    if (sender.watching.contains(command.sharer)) {
        send_to_member(state, command.sharer, wire::host::KeyframeNeeded{});
        return;
    }
    auto target = state.members.find(command.sharer);
    if (target == state.members.end() || !target->second.last_open_video_at) return;
    const task::SteadyTime at = *target->second.last_open_video_at;
    // A time ahead of now counts as recent. Otherwise the age must be below 3 seconds: 2.9 passes,
    // 3.0 does not.
    if (at > now || now - at < OPEN_VIDEO_RECENT) send_to_member(state, command.sharer, wire::host::KeyframeNeeded{});
}

// Only passes the wish on to the sharer. No state changes here; control starts when the sharer
// answers through handle_grant_control.
void handle_request_control(RoomState& state, std::uint16_t slot, const wire::guest::RequestControl& command) {
    auto target = state.members.find(command.sharer);
    if (target == state.members.end() || command.sharer == slot || !target->second.info.share ||
        target->second.minor < protocol::MIN_VERSION_REMOTE_CONTROL)
        return;
    send_to_member(state, command.sharer, wire::host::ControlRequested{slot});
}

// A viewer in the command hands over control, replacing an earlier controller; none takes it back.
// Both ways return early when nothing would change, so members hear only real changes.
void handle_grant_control(RoomState& state, std::uint16_t slot, const wire::guest::GrantControl& command) {
    auto& sharer = state.members.at(slot);
    if (command.viewer) {
        if (!sharer.info.share || *command.viewer == slot || !state.members.contains(*command.viewer)) return;
        if (sharer.controller == command.viewer) return;
        sharer.controller = command.viewer;
    } else {
        if (!sharer.controller) return;
        sharer.controller.reset();
    }
    // Nobody is excluded: the sharer and the viewer learn of the change from the same message as
    // the others.
    send_to_slots(state, member_slots_with_minor(state, protocol::MIN_VERSION_REMOTE_CONTROL, std::nullopt), wire::host::Controller{slot, command.viewer});
}

void handle_control_input(RoomState& state, std::uint16_t slot, wire::guest::ControlInput command) {
    auto target = state.members.find(command.sharer);
    // An empty controller compares unequal to every slot, so without a grant no input gets
    // through.
    if (target == state.members.end() || target->second.controller != slot || !target->second.info.share) return;
    // Sanitizing may leave nothing of the input, in which case the sharer gets no message.
    std::optional<wire::RemoteInput> input = wire::sanitize_remote_input(std::move(command.input));
    if (!input) return;
    send_to_member(state, command.sharer, wire::host::ControlInput{slot, std::move(*input)});
}

void handle_release_control(RoomState& state, std::uint16_t slot, const wire::guest::ReleaseControl& command) {
    auto target = state.members.find(command.sharer);
    if (target == state.members.end() || target->second.controller != slot) return;
    end_remote_control(state, command.sharer);
}

void handle_file_offer(RoomState& state, std::uint16_t slot, wire::guest::FileOffer command) {
    std::optional<invite::EndpointAddr> from;
    // The owner's address comes from the room's endpoint; other members must have an entry in the
    // address map, or their offer goes nowhere.
    if (state.owner_slot == slot && state.endpoint) {
        from = net::hosted_room_address(state.endpoint);
    } else if (auto known = state.addresses.find(slot); known != state.addresses.end()) {
        from = known->second;
    }
    // Taken before the other checks, so refused offers cost a token too.
    const bool paid = state.members.at(slot).buckets.take(Bucket::Uploads, state.now());
    if (!paid || !from || command.size == 0 || command.size > MAX_FILE_OFFER_BYTES) return;
    std::string name = transfer::sanitize_file_name(command.name);
    // Built once and shared by all receivers. Members below the minimum version get the file name
    // as a chat line in brackets instead.
    const auto newer = share_event(wire::host::FileOffer{slot, command.token, name, command.size, *from});
    const auto older = share_event(wire::host::Chat{slot, "[" + name + "]"});
    // The slots are copied first because a send may remove members, which would break a loop over
    // the map itself.
    std::vector<std::uint16_t> slots;
    for (const auto& [to, member] : state.members)
        if (to != slot) slots.push_back(to);
    for (const std::uint16_t to : slots) {
        // Looked up again for each slot, as an earlier send in this loop may have removed it.
        auto found = state.members.find(to);
        if (found == state.members.end()) continue;
        send_event(state, to, found->second.minor >= protocol::MIN_VERSION_FILE_OFFER ? newer : older);
    }
    // Both forms are held with the minimum version, so the fitting one can be picked later.
    hold_for_reserved(state, protocol::MIN_VERSION_FILE_OFFER, newer, older);
}

}  // namespace tolvenar::room
