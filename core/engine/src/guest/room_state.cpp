/*
 * Folds the host's messages into a guest's room state and passes on to the session what a
 * reconnect needs. apply_host_message changes the members, the ending and the succession data; a
 * succession also derives a new room id from its key and republishes the address list.
 * repeated_line works only on the per-sender memory of chat numbers. None of these functions takes
 * a lock, so the caller must hold the one that guards the state.
 */
#include "guest/room_state.h"

#include <algorithm>

#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"

namespace tolvenar::guest {

std::map<std::uint16_t, wire::PeerInfo> member_map(const std::vector<wire::PeerInfo>& peers) {
    std::map<std::uint16_t, wire::PeerInfo> members;
    for (const auto& peer : peers) members.insert_or_assign(peer.id, peer);
    return members;
}

RoomId room_id_from_resume_key(const wire::ResumeKey& key) {
    const auto derived = crypto::blake3_derive_key(contexts::SINGLE_ROOM_CONTEXT, key.key().bytes());
    RoomId id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = derived.bytes()[i];
    return id;
}

void publish_reconnect_addresses(const GuestRoomState& state, GuestSession& session) {
    std::vector<invite::EndpointAddr> addresses;
    addresses.reserve(state.successors.size() + 1);
    if (state.host) addresses.push_back(*state.host);
    for (const auto& successor : state.successors) addresses.push_back(successor.addr);
    session.set_reconnect_addresses(std::move(addresses));
}

bool repeated_line(GuestRoomState& state, const wire::HostMessage& event) {
    const auto* chat = std::get_if<wire::host::Chat>(&event);
    if (!chat || chat->line == 0) return false;
    auto& numbers = state.recent_lines[chat->from];
    if (std::find(numbers.begin(), numbers.end(), chat->line) != numbers.end()) return true;
    numbers.push_back(chat->line);
    // The oldest number goes first: once 257 different numbers have come from one sender, the
    // first would pass as new again.
    if (numbers.size() > RECENT_LINES) numbers.pop_front();
    return false;
}

bool apply_host_message(GuestRoomState& state, GuestSession& session, const wire::HostMessage& message) {
    namespace host = wire::host;
    if (const auto* joined = std::get_if<host::PeerJoined>(&message)) {
        state.members.insert_or_assign(joined->peer.id, joined->peer);
    } else if (const auto* left = std::get_if<host::PeerLeft>(&message)) {
        state.members.erase(left->peer);
    } else if (const auto* profile = std::get_if<host::PeerProfile>(&message)) {
        // A profile for an unknown slot is ignored and does not create a member. Only the name and
        // avatar are copied, so the stored profile object stays in place.
        if (auto it = state.members.find(profile->peer); it != state.members.end()) {
            it->second.profile.name = profile->profile.name;
            it->second.profile.avatar = profile->profile.avatar;
        }
    } else if (const auto* voice = std::get_if<host::PeerVoice>(&message)) {
        if (auto it = state.members.find(voice->peer); it != state.members.end()) it->second.voice = voice->voice;
    } else if (std::holds_alternative<host::Kicked>(message) || std::holds_alternative<host::RoomClosed>(message)) {
        state.ending = Ending::Over;
    } else if (const auto* succession = std::get_if<host::Succession>(&message)) {
        session.set_room_id(room_id_from_resume_key(succession->key));
        state.resume_key = succession->key;
        state.successors = succession->order;
        state.private_room = succession->private_room;
        state.merging = succession->merging;
        // Must follow the assignment of successors, because the list is built from the state.
        publish_reconnect_addresses(state, session);
        return false;
    } else if (std::holds_alternative<host::HostLeaving>(message)) {
        state.ending = Ending::HostLeaving;
        return false;
    }
    return true;
}

}  // namespace tolvenar::guest
