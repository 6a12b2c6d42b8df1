/*
 * Computes salted identity tags and matches received ones against the user's friends. The
 * announcing side sends its salt along with the tag; the recognising side derives the same key
 * from that salt and hashes friend ids until one matches. The matches land in recognized_friends,
 * which the frame driver reads to remember volumes.
 */
#include "room_screen/friend_tags.h"

#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "crypto/random.h"
#include "room_screen/shared_operations.h"

namespace tolvenar::room_screen {

namespace {

SecretArray<32> salted_key(std::span<const std::uint8_t, 16> salt) {
    return crypto::blake3_derive_key(contexts::FRIEND_TAG_CONTEXT, salt);
}

std::array<std::uint8_t, 32> tag_with(const SecretArray<32>& key, const UserId& user) {
    return crypto::blake3_keyed_hash(key.bytes(), user);
}

}  // namespace

std::array<std::uint8_t, 32> friend_tag(std::span<const std::uint8_t, 16> salt, const UserId& user) {
    return tag_with(salted_key(salt), user);
}

// An early return leaves friend_tag_sent unset, so a later call can still send once the session
// and the identity are there.
void announce_friend_tag(RoomScreenState& state) {
    if (state.friend_tag_sent || !state.call || !state.call->session) return;
    if (!hosting(state) && !state.call->session->host_minor_ge_4()) return;
    if (!state.own_identity) return;
    std::array<std::uint8_t, 16> salt{};
    crypto::random_bytes(salt);
    send_to_host(state, wire::guest::FriendTag{salt, friend_tag(salt, *state.own_identity)});
    state.friend_tag_sent = true;
}

void recognize_friend_tags(RoomScreenState& state) {
    std::map<std::uint16_t, UserId> recognized;
    for (const auto& [slot, entry] : state.friend_tags) {
        // One salted key per member, one keyed hash per friend.
        const SecretArray<32> key = salted_key(entry.salt);
        // With 3 tags and 20 friends this costs 3 key derivations and at most 60 hashes.
        for (const auto& [id, friend_state] : state.friend_states) {
            (void)friend_state;
            if (tag_with(key, id) == entry.tag) {
                recognized.emplace(slot, id);
                break;
            }
        }
    }
    for (const auto& [slot, id] : recognized) {
        auto before = state.recognized_friends.find(slot);
        // Gains are applied only on a new match; a friend already recognised in this slot is left
        // alone.
        if (before != state.recognized_friends.end() && before->second == id) continue;
        auto volumes = state.friend_volumes.find(id);
        if (volumes == state.friend_volumes.end()) continue;
        auto member = state.members.find(slot);
        if (member == state.members.end()) continue;
        RoomMemberView& view = member->second;
        // A member whose gains the user already moved in this room keeps them.
        if (view.voice_gain != 1.0f || view.screen_gain != 1.0f) continue;
        view.voice_gain = volumes->second.voice;
        view.screen_gain = volumes->second.screen;
        audio_command(state, audio::SetGain{slot, GAIN_VOICE, view.voice_gain});
        audio_command(state, audio::SetGain{slot, GAIN_SCREEN, view.screen_gain});
    }
    // Replaced last, because the loop above compares with the previous matches.
    state.recognized_friends = std::move(recognized);
}

}  // namespace tolvenar::room_screen
