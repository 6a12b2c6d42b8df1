/*
 * Holds the setters and snapshots of the state that link requests are judged against. Setters
 * clean or build their values first and then swap them in under the lock, so the hold stays short
 * and the old values are released after it. The pictures' fingerprint is recomputed in the same
 * hold as the pictures it covers. The last two functions derive what friends and a linked phone
 * are told about the current call.
 */
#include "pairing/link_state.h"

#include <algorithm>

#include "crypto/blake3_modes.h"
#include "text/text_rules.h"
#include "wire/sanitize.h"

namespace tolvenar::pairing {
namespace {

// Five stranger requests at once, then one every 30 seconds, shared by all strangers together.
constexpr float STRANGER_BURST = 5.0f;
constexpr float STRANGER_RATE = 1.0f / 30.0f;

// Lowest byte first and eight bytes wide whatever the size of size_t, so the hash input is the
// same on each platform: 258 gives 2, 1 and six zeros.
std::array<std::uint8_t, 8> length_bytes(std::size_t length) {
    std::array<std::uint8_t, 8> out{};
    const auto value = static_cast<std::uint64_t>(length);
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

Fingerprint first_eight(const crypto::Blake3Digest& digest) {
    Fingerprint out{};
    std::copy_n(digest.begin(), out.size(), out.begin());
    return out;
}

std::span<const std::uint8_t> bytes_of(const std::optional<wire::Bytes>& picture) {
    if (!picture) return {};
    return std::span<const std::uint8_t>(*picture);
}

}  // namespace

// Fills the data without taking the lock, as nobody else can hold the object yet. If an id appears
// twice among the friends, the later entry wins.
LinkState::LinkState(LinkStateStart start, task::SteadyTime now) {
    m_data.own_name = wire::profile_from_name(start.own_name).name;
    m_data.linked_devices = linked_device_table(start.linked);
    for (const LinkFriend& entry : start.friends) m_data.friends[entry.id] = entry.state;
    m_data.stranger_limiter = room::TokenBucket{now, STRANGER_BURST, STRANGER_RATE, STRANGER_BURST};
    m_data.share_room_with_friends = start.share_room_with_friends;
    m_data.friend_requests_open = start.friend_requests_open;
}

void set_link_friends(LinkState& state, std::span<const LinkFriend> friends, bool share_room_with_friends) {
    // Built before the hold, swapped in it; the old table is released after.
    std::map<PeerId, FriendState> table;
    for (const LinkFriend& entry : friends) table[entry.id] = entry.state;
    // Table and setting change in one hold, so no request is judged by the new friends under the
    // old sharing choice.
    state.locked([&](LinkStateData& data) {
        data.friends.swap(table);
        data.share_room_with_friends = share_room_with_friends;
    });
}

std::map<PeerId, std::string> linked_device_table(std::span<const LinkedDeviceEntry> linked) {
    std::map<PeerId, std::string> table;
    for (const LinkedDeviceEntry& device : linked) table[device.id] = device.name;
    return table;
}

// Replaces the whole table: a device that is not in `linked` is no longer a linked one afterwards.
void set_linked_devices(LinkState& state, std::span<const LinkedDeviceEntry> linked) {
    std::map<PeerId, std::string> table = linked_device_table(linked);
    state.locked([&](LinkStateData& data) { data.linked_devices.swap(table); });
}

// Follows the same rules as the profile replies: the room appears only when sharing is on, and
// pictures are represented by their fingerprint.
FriendProfile snapshot_link_profile(LinkState& state) {
    return state.locked([](const LinkStateData& data) {
        FriendProfile profile;
        profile.name = data.own_name;
        profile.card.card = wire::Card{data.own_card.bio, data.own_card.theme, std::nullopt};
        profile.card.handle = data.own_handle;
        profile.card.pictures = data.profile_fingerprint;
        profile.activity = data.own_activity;
        profile.availability = data.own_availability;
        if (data.share_room_with_friends) profile.room = data.own_room;
        profile.decor = wire::FriendLook{data.own_decor, data.own_document};
        return profile;
    });
}

void set_own_name(LinkState& state, std::string_view name) {
    std::string cleaned = wire::profile_from_name(name).name;
    state.locked([&](LinkStateData& data) { data.own_name.swap(cleaned); });
}

void set_own_room(LinkState& state, std::optional<wire::FriendRoom> room) {
    state.locked([&](LinkStateData& data) { data.own_room.swap(room); });
}

void set_phone_room_link(LinkState& state, std::optional<std::string> link) {
    state.locked([&](LinkStateData& data) { data.phone_room_link.swap(link); });
}

void set_friend_requests_open(LinkState& state, bool open) {
    state.locked([&](LinkStateData& data) { data.friend_requests_open = open; });
}

void set_own_card(LinkState& state, wire::Card card, std::string handle) {
    // The banner is dropped before cleaning; the one that friends receive is set through
    // set_own_pictures.
    card.banner.reset();
    card = wire::sanitize_card(std::move(card));
    state.locked([&](LinkStateData& data) {
        std::swap(data.own_card, card);
        data.own_handle.swap(handle);
    });
}

void set_own_decor(LinkState& state, wire::Decor decor, std::optional<wire::Signed> document) {
    decor = wire::sanitize_decor(std::move(decor));
    state.locked([&](LinkStateData& data) {
        std::swap(data.own_decor, decor);
        data.own_document.swap(document);
    });
}

void set_own_presence(LinkState& state, wire::Availability availability, std::optional<std::string> activity) {
    activity = text::normalize_optional_line_text(activity);
    state.locked([&](LinkStateData& data) {
        data.own_availability = availability;
        data.own_activity.swap(activity);
    });
}

void set_own_pictures(LinkState& state, std::optional<wire::Bytes> avatar, std::optional<wire::Bytes> banner) {
    // Both pictures are cleaned as a pair and outside the lock, since the work may grow with their
    // size.
    wire::DevicePictures kept = wire::sanitize_device_pictures({std::move(avatar), std::move(banner)});
    avatar = std::move(kept.avatar);
    banner = std::move(kept.banner);
    state.locked([&](LinkStateData& data) {
        data.own_avatar.swap(avatar);
        data.own_banner.swap(banner);
        // Must follow the swaps, because it hashes what is in `data`. In the same hold, no reply
        // can pair new pictures with the old fingerprint.
        data.profile_fingerprint = profile_fingerprint(data);
    });
}

void set_own_animated_picture(LinkState& state, std::optional<wire::Bytes> gif) {
    gif = wire::sanitize_animated_picture(std::move(gif));
    state.locked([&](LinkStateData& data) {
        data.own_animated_picture.swap(gif);
        data.profile_fingerprint = profile_fingerprint(data);
    });
}

// Digest of the two still pictures, or none when both are missing.
std::optional<Fingerprint> pictures_digest(const std::optional<wire::Bytes>& avatar,
                                           const std::optional<wire::Bytes>& banner) {
    if (!avatar && !banner) return std::nullopt;
    crypto::Blake3Hasher hasher;
    const std::span<const std::uint8_t> a = bytes_of(avatar);
    const std::span<const std::uint8_t> b = bytes_of(banner);
    // Each length goes ahead of its bytes to mark where one picture ends. Without it, "ab" with
    // "c" and "a" with "bc" would hash alike. A missing picture counts as length 0.
    hasher.update(length_bytes(a.size())).update(a).update(length_bytes(b.size())).update(b);
    return first_eight(hasher.finalize());
}

std::optional<Fingerprint> profile_fingerprint(const LinkStateData& data) {
    const std::optional<Fingerprint> pictures = pictures_digest(data.own_avatar, data.own_banner);
    // Without an animated picture the fingerprint is just the digest of the stills. With one, that
    // digest and the animation are hashed together, so a change to either shows.
    if (!data.own_animated_picture) return pictures;
    crypto::Blake3Hasher hasher;
    hasher.update(pictures.value_or(Fingerprint{})).update(*data.own_animated_picture);
    return first_eight(hasher.finalize());
}

// What friends are told about the call. The order decides: a guest, a host who has not joined and
// a community channel are all Closed, and a private room stays Private even if an open invite
// exists. A host with neither gives no room.
std::optional<wire::FriendRoom> own_room_for(const CallPresence& call) {
    using Where = CallPresence::Where;
    switch (call.where) {
    case Where::Nowhere: return std::nullopt;
    case Where::Guest: return wire::FriendRoom(wire::friend_room::Closed{});
    case Where::Hosting: break;
    }
    if (!call.joined || call.community_channel) return wire::FriendRoom(wire::friend_room::Closed{});
    if (call.private_room) return wire::FriendRoom(wire::friend_room::Private{});
    if (call.open_invite) return wire::FriendRoom(wire::friend_room::Open{*call.open_invite});
    return std::nullopt;
}

// A host's open invite comes first. A guest, or a host without an invite, gets the link the call
// was entered with, which may be empty.
std::optional<std::string> phone_room_link_for(const CallPresence& call) {
    if (call.where == CallPresence::Where::Nowhere) return std::nullopt;
    if (call.where == CallPresence::Where::Hosting && call.open_invite) return call.open_invite;
    return call.entered_with;
}

}  // namespace tolvenar::pairing
