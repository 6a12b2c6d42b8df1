// Removal of a member, the screen-share state that removal undoes, and the
// successor list every member holds in case the host leaves.
#include <algorithm>

#include "protocol/facts.h"
#include "records/member_preview.h"
#include "room/operations.h"

namespace tolvenar::room {

// Takes a member out of the room and clears what the rest of the room state still holds about its
// slot. remove_member sets the order: share, watching and remote control end first, then the
// member is erased, and only then do the others hear of it and get a fresh successor list. A send
// can itself remove a member, so functions here change the state before they send and look slots
// up again afterwards. The path minimums, successor list and code preview are rebuilt from what
// remains.
std::uint16_t viewer_count(const RoomState& state, std::uint16_t slot) {
    std::uint16_t count = 0;
    for (const auto& [other, member] : state.members)
        if (member.watching.contains(slot)) ++count;
    return count;
}

void end_remote_control(RoomState& state, std::uint16_t slot) {
    auto found = state.members.find(slot);
    if (found == state.members.end() || !found->second.controller) return;
    // Cleared before the send, so a removal set off by that send finds no controller and announces
    // nothing twice.
    found->second.controller.reset();
    send_to_slots(state, member_slots_with_minor(state, protocol::MIN_VERSION_REMOTE_CONTROL, std::nullopt),
                  wire::host::Controller{slot, std::nullopt});
}

void stop_member_share(RoomState& state, std::uint16_t slot) {
    end_remote_control(state, slot);
    // Looked up only now, because the send in end_remote_control may have erased this member.
    auto found = state.members.find(slot);
    if (found == state.members.end()) return;
    const bool was_sharing = found->second.info.share.has_value();
    // Reset before the broadcast: a nested call for the same slot then returns at was_sharing, and
    // ShareStopped goes out once.
    found->second.info.share.reset();
    if (!was_sharing) return;
    for (auto& [other, member] : state.members) member.watching.erase(slot);
    broadcast_to_members(state, wire::host::ShareStopped{slot});
}

void replace_watching(RoomState& state, std::uint16_t watcher, std::set<std::uint16_t> watching) {
    auto found = state.members.find(watcher);
    if (found == state.members.end()) return;
    // The new set is stored before anyone is counted, so viewer_count already reflects the change.
    // Going from {2, 3} to {3, 4}, slot 2 gets its lower count, slot 4 gets its count and a
    // keyframe request, and slot 3 hears nothing.
    std::set<std::uint16_t> old = std::exchange(found->second.watching, std::move(watching));
    // Copy: sends below may remove the watcher itself.
    const std::set<std::uint16_t> now = found->second.watching;
    for (const std::uint16_t sharer : old)
        if (!now.contains(sharer)) send_to_member(state, sharer, wire::host::Viewers{viewer_count(state, sharer)});
    for (const std::uint16_t sharer : now) {
        if (old.contains(sharer)) continue;
        send_to_member(state, sharer, wire::host::Viewers{viewer_count(state, sharer)});
        send_to_member(state, sharer, wire::host::KeyframeNeeded{});
    }
}

// Leaves the watcher with one share at most. Stopping, naming itself or naming someone who is not
// sharing all give an empty set, which also ends what it watched before.
void set_member_watching(RoomState& state, std::uint16_t watcher, bool watch, std::uint16_t target) {
    std::set<std::uint16_t> watching;
    if (watch && target != watcher) {
        auto found = state.members.find(target);
        if (found != state.members.end() && found->second.info.share) watching.insert(target);
    }
    replace_watching(state, watcher, std::move(watching));
}

void update_room_minimums(RoomState& state) {
    if (!state.minimums) return;
    std::optional<std::uint32_t> delay;
    std::optional<std::uint32_t> loss;
    for (const auto& [slot, member] : state.members) {
        if (!member.path_report) continue;
        // Each minimum is taken on its own, so the two may come from different members: reports
        // (40, 20) and (90, 5) give 40 and 5.
        delay = std::min(delay.value_or(member.path_report->first), member.path_report->first);
        loss = std::min(loss.value_or(member.path_report->second), member.path_report->second);
    }
    if (!delay) {
        state.minimums->valid.store(false);
        return;
    }
    state.minimums->rtt_ms.store(*delay);
    state.minimums->min_rtt_ms.store(0);
    state.minimums->loss_permille.store(std::min<std::uint32_t>(*loss, 1000));
    // Stored last, so a reader that sees this turn true finds the figures already in place.
    state.minimums->valid.store(true);
}

void broadcast_succession(RoomState& state) {
    std::vector<invite::EndpointAddr> list;
    std::vector<wire::Successor> order;
    for (const auto& [slot, addr] : state.addresses) {
        // The shared address list keeps the owner's address, while the successor order leaves it
        // out.
        list.push_back(addr);
        if (slot != state.owner_slot) order.push_back(wire::Successor{slot, addr});
    }
    if (state.member_addresses) state.member_addresses->replace(std::move(list));
    broadcast_to_members(state, wire::host::Succession{state.resume_key, std::move(order), state.private_room});
}

void broadcast_merge(RoomState& state, input::MergeTarget into) {
    // The other host first; the rest only in case some member cannot reach it.
    std::vector<wire::Successor> order{into.head};
    for (const auto& [slot, addr] : state.addresses)
        if (slot != state.owner_slot && slot != into.head.slot) order.push_back(wire::Successor{slot, addr});
    broadcast_to_members(state, wire::host::Succession{std::move(into.key), std::move(order), state.private_room, true});
}

void build_room_code_record(RoomState& state) {
    if (!state.code_state) return;
    std::vector<std::string> names;
    for (const auto& [slot, member] : state.members) names.push_back(member.info.profile.name);
    for (const auto& [slot, held] : state.reserved) names.push_back(held.info.profile.name);
    // Counted before the names are cut, so the preview still gives the full number of places. Held
    // places come last in the list and lose their names first.
    const std::size_t count = state.members.size() + state.reserved.size();
    if (names.size() > records::PREVIEW_NAMES) names.resize(records::PREVIEW_NAMES);
    state.code_state->set_preview(records::member_preview_bytes(count, names));
}

void remove_member(RoomState& state, std::uint16_t slot) {
    if (!state.members.contains(slot)) return;
    stop_member_share(state, slot);
    set_member_watching(state, slot, false, 0);
    // Collected first, because end_remote_control sends and may erase members, which would upset a
    // loop over the map.
    std::vector<std::uint16_t> controlled;
    for (const auto& [other, member] : state.members)
        if (member.controller == slot) controlled.push_back(other);
    for (const std::uint16_t other : controlled) end_remote_control(state, other);

    // A send above may already have removed this very member (its own queue
    // was full); that removal announced it, so this one stops here.
    auto found = state.members.find(slot);
    if (found == state.members.end()) return;
    state.members.erase(found);

    for (auto& [other, member] : state.members)
        std::erase_if(member.keyframe_waits, [slot](const auto& wait) { return wait.first.first == slot; });
    // Runs after the erase, so the leaver's path report no longer counts.
    update_room_minimums(state);
    state.addresses.erase(slot);
    broadcast_to_members(state, wire::host::PeerLeft{slot});
    broadcast_succession(state);
    build_room_code_record(state);
}

}  // namespace tolvenar::room
