// Events to members. The actor never waits on a member: a member whose
// event queue is full or closed is removed on the spot.
#include "room/operations.h"

namespace tolvenar::room {

void send_event(RoomState& state, std::uint16_t slot, const MemberEvent& event) {
    auto found = state.members.find(slot);
    if (found == state.members.end()) return;
    auto queued = found->second.queues.events.try_send(event);
    if (!queued) remove_member(state, slot);
}

void send_to_member(RoomState& state, std::uint16_t slot, wire::HostMessage message) {
    if (!state.members.contains(slot)) return;
    send_event(state, slot, share_event(std::move(message)));
}

void send_to_slots(RoomState& state, const std::vector<std::uint16_t>& slots, wire::HostMessage message) {
    if (slots.empty()) return;
    const MemberEvent event = share_event(std::move(message));
    // A send may remove members (and so change the map) while this runs.
    for (const std::uint16_t slot : slots) send_event(state, slot, event);
}

void broadcast_to_members(RoomState& state, wire::HostMessage message) {
    std::vector<std::uint16_t> slots;
    slots.reserve(state.members.size());
    for (const auto& [slot, member] : state.members) slots.push_back(slot);
    send_to_slots(state, slots, std::move(message));
}

void hold_for_reserved(RoomState& state, std::uint8_t minimum, const MemberEvent& newer, const MemberEvent& older) {
    for (auto& [slot, held] : state.reserved)
        if (held.missed.size() < MISSED_EVENTS_KEPT) held.missed.push_back(MissedEvent{minimum, newer, older});
}

std::vector<std::uint16_t> member_slots_with_minor(const RoomState& state, std::uint8_t minimum,
                                                   std::optional<std::uint16_t> excluded) {
    std::vector<std::uint16_t> slots;
    for (const auto& [slot, member] : state.members)
        if (slot != excluded && member.minor >= minimum) slots.push_back(slot);
    return slots;
}

}  // namespace tolvenar::room
