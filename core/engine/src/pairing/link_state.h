// The one record the link layer shares between the interface and every link
// task: what the device announces to friends and phones, the tables that
// decide whom a session answers, the limiters, and the phone code's secret.
// It has one lock; every operation here takes it for a copy or a swap and
// never waits while holding it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pairing/link_event.h"
#include "records/publication_task.h"
#include "room/token_bucket.h"
#include "task/clock.h"
#include "wire/link_records.h"
#include "wire/records.h"
#include "wire/sanitize.h"

namespace tolvenar::pairing {

// The secret behind the phone-link code in use. The state, the code's
// publication and its expiry hold the same cell; expiry compares cells.
using LinkSecret = std::shared_ptr<records::SharedKey>;

using Fingerprint = wire::Array<8>;

inline constexpr std::size_t MAX_ANIMATED_PICTURE_BYTES = wire::MAX_ANIMATED_PICTURE_BYTES;

struct LinkFriend {
    PeerId id{};
    FriendState state = FriendState::Mutual;
};

struct LinkedDeviceEntry {
    PeerId id{};
    std::string name;
};

struct LinkStateData {
    std::string own_name;
    wire::Card own_card;  // its banner always absent: the banner travels as own_banner
    std::string own_handle;
    wire::Decor own_decor;
    std::optional<wire::Signed> own_document;
    std::optional<std::string> own_activity;
    wire::Availability own_availability = wire::Availability::Available;
    std::optional<wire::FriendRoom> own_room;
    std::optional<std::string> phone_room_link;
    std::optional<wire::Bytes> own_avatar;
    std::optional<wire::Bytes> own_banner;
    std::optional<wire::Bytes> own_animated_picture;
    std::optional<Fingerprint> profile_fingerprint;
    room::TokenBucket stranger_limiter;
    std::map<PeerId, std::string> linked_devices;
    std::map<PeerId, FriendState> friends;
    std::map<PeerId, room::TokenBucket> peer_limiter;
    std::optional<LinkSecret> link_secret;
    bool share_room_with_friends = true;
    bool friend_requests_open = true;
};

// What the listener fills the state with before any session runs.
struct LinkStateStart {
    std::string own_name;
    std::vector<LinkedDeviceEntry> linked;
    std::vector<LinkFriend> friends;
    bool share_room_with_friends = true;
    bool friend_requests_open = true;
};

class LinkState {
public:
    LinkState(LinkStateStart start, task::SteadyTime now);
    LinkState(const LinkState&) = delete;
    LinkState& operator=(const LinkState&) = delete;

    // Runs `work` on the fields under the lock; `work` must not wait.
    template <class Work>
    auto locked(Work&& work) {
        std::lock_guard lock(m_mutex);
        return work(m_data);
    }

private:
    std::mutex m_mutex;
    LinkStateData m_data;
};

// The friend table from the stored list (a later entry of an id wins) and
// the sharing flag.
void set_link_friends(LinkState& state, std::span<const LinkFriend> friends, bool share_room_with_friends);
// The linked-device table from the stored list (a later entry wins).
std::map<PeerId, std::string> linked_device_table(std::span<const LinkedDeviceEntry> linked);
void set_linked_devices(LinkState& state, std::span<const LinkedDeviceEntry> linked);

// The own profile to announce; the room only while sharing is on.
FriendProfile snapshot_link_profile(LinkState& state);

// Own-profile fields, each with its cleaning rule.
void set_own_name(LinkState& state, std::string_view name);
void set_own_room(LinkState& state, std::optional<wire::FriendRoom> room);
void set_phone_room_link(LinkState& state, std::optional<std::string> link);
void set_friend_requests_open(LinkState& state, bool open);
void set_own_card(LinkState& state, wire::Card card, std::string handle);
void set_own_decor(LinkState& state, wire::Decor decor, std::optional<wire::Signed> document);
void set_own_presence(LinkState& state, wire::Availability availability, std::optional<std::string> activity);
// Each picture is kept only when it follows its rule (the avatar exactly
// 96 x 96 RGBA, the banner a JPEG of 3 to 98,304 bytes, the animated
// picture a GIF of 4 to 524,288 bytes); the fingerprint is recomputed in
// the same hold.
void set_own_pictures(LinkState& state, std::optional<wire::Bytes> avatar, std::optional<wire::Bytes> banner);
void set_own_animated_picture(LinkState& state, std::optional<wire::Bytes> gif);

// BLAKE3 over each picture's length (8 bytes little-endian) and bytes, an
// absent one counting as empty; none when both are absent.
std::optional<Fingerprint> pictures_digest(const std::optional<wire::Bytes>& avatar,
                                           const std::optional<wire::Bytes>& banner);
// With an animated picture: BLAKE3 over the pictures' digest (or 8 zero
// bytes) and the GIF bytes; otherwise the pictures' digest.
std::optional<Fingerprint> profile_fingerprint(const LinkStateData& data);

// The current call as the room presence rules see it.
struct CallPresence {
    enum class Where : std::uint8_t { Nowhere, Guest, Hosting };
    Where where = Where::Nowhere;
    bool joined = false;            // the session has joined
    bool community_channel = false; // the room belongs to a community channel
    bool private_room = false;      // the private-room toggle
    std::optional<std::string> open_invite;   // the hosted room's invite while open
    std::optional<std::string> entered_with;  // the invite the call was entered with
};

std::optional<wire::FriendRoom> own_room_for(const CallPresence& call);
std::optional<std::string> phone_room_link_for(const CallPresence& call);

}  // namespace tolvenar::pairing
