// The friend layer's two shared records: SocialEvent, the one result a
// social task sends back to the interface thread, and SocialState, the
// application's social record with every per-friend map and the small state
// of the friend screens. Only the interface thread touches SocialState.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "avatar/card_colors.h"
#include "gui/texture.h"
#include "pairing/link_event.h"
#include "settings_store/secret_text.h"
#include "settings_store/shared_types.h"
#include "settings_store/stored.h"
#include "task/channel.h"
#include "widgets/animated_image.h"
#include "wire/records.h"

namespace tolvenar::social {

using settings_store::UserId;
using Instant = std::chrono::steady_clock::time_point;
using Fingerprint = wire::Array<8>;

// What a lookup in the "@" directory came back with.
struct LookupFound {
    UserId id{};
};
struct LookupFailed {
    std::string error;
};
using LookupOutcome = std::variant<LookupFound, LookupFailed>;

namespace social_event {
struct ProfileAnnounced {
    pairing::FriendProfile profile;
    UserId friend_id{};
};
struct Answered {
    std::string name;
    bool now_friends = false;
};
struct Failed {};
struct RequestResult {
    std::variant<Answered, Failed> outcome;
    UserId friend_id{};
    bool notify = false;
};
struct InviteResult {
    std::string friend_name;
    bool delivered = false;
};
struct KnockResult {
    std::string friend_name;
    bool delivered = false;
    UserId friend_id{};
};
struct HandleResult {
    std::string handle;  // as the friend announced it
    LookupOutcome outcome;
    UserId friend_id{};
};
struct FriendFound {
    std::string handle;  // as searched
    LookupOutcome outcome;
};
struct Fetched {
    std::optional<wire::Bytes> avatar;  // exactly 96 x 96 RGBA
    std::optional<wire::Bytes> banner;  // a JPEG of 3 to 98,304 bytes
};
struct Pictures {
    std::variant<Fetched, Failed> outcome;
    UserId friend_id{};
    std::optional<Fingerprint> picture_digest;
};
struct AnimatedBanner {
    std::optional<wire::Bytes> gif;  // "GIF8", 4 to 524,288 bytes
    UserId friend_id{};
    std::optional<Fingerprint> picture_digest;
};
struct RoomGiftResult {
    std::string friend_name;
    settings_store::SecretText room_keys;  // 128 hexadecimal digits
    std::string room_name;
    bool delivered = false;
    UserId friend_id{};
};
struct ProfileGone {
    UserId friend_id{};
};
}  // namespace social_event

using SocialEvent =
    std::variant<social_event::ProfileAnnounced, social_event::RequestResult, social_event::InviteResult,
                 social_event::KnockResult, social_event::HandleResult, social_event::FriendFound,
                 social_event::Pictures, social_event::AnimatedBanner, social_event::RoomGiftResult,
                 social_event::ProfileGone>;

// A friend's decoded pictures and the fingerprint they were fetched for.
struct FriendPictures {
    std::optional<gui::Texture> avatar;
    std::optional<gui::Texture> banner;
    std::optional<widgets::AnimatedImage> animation;
    avatar::CardColors card_colors = avatar::DEFAULT_CARD_COLORS;
    // Not set (nullopt) never matches; set, it holds the announced
    // fingerprint, which may itself be absent.
    std::optional<std::optional<Fingerprint>> fetched_for;
    // The animated banner was asked for, once for these pictures.
    bool animated_requested = false;
};

struct FriendDecor {
    wire::Decor announced;
    std::optional<wire::Signed> document;
    wire::Decor visible;  // what the friend may show
};

struct IncomingInvite {
    std::string friend_name;
    std::string invite;
    Instant received_at;
    UserId friend_id{};
};

struct IncomingKnock {
    std::string friend_name;
    UserId friend_id{};
    Instant received_at;
};

struct ReceivedProfile {
    pairing::FriendProfile profile;
    Instant received_at;
};

struct ActivitySince {
    std::string activity;
    Instant since;
};

struct LinkCopy {
    std::vector<settings_store::Friend> friends;
    bool share_room_with_friends = true;
};

struct NoteEdit {
    UserId friend_id{};
    std::optional<std::string> text;
};

struct SaveForm {
    std::string name;
    std::string link;
};

struct SocialState {
    SocialState();

    task::Sender<SocialEvent> event_sender;
    task::Receiver<SocialEvent> event_receiver;
    std::vector<IncomingInvite> incoming_invites;
    std::vector<UserId> sending_requests;
    std::string add_friend_text;
    std::vector<IncomingKnock> incoming_knocks;
    std::optional<LinkCopy> link_copy;
    std::optional<std::string> add_status;
    std::optional<std::string> pending_lookup;
    std::optional<Instant> last_exchange_cycle;
    std::map<UserId, ReceivedProfile> friend_profiles;
    // The knocks sent; a knock still on its way has no time yet.
    std::map<UserId, std::optional<Instant>> asked_to_join;
    std::set<UserId> gifts_in_flight;
    std::map<UserId, FriendPictures> friend_pictures;
    std::set<UserId> pictures_wanted;
    std::set<UserId> pictures_in_flight;
    std::set<UserId> animated_banner_wanted;
    std::map<UserId, std::string> verified_handles;
    std::map<UserId, std::string> handle_checks_wanted;
    std::set<UserId> handle_checks_in_flight;
    bool add_panel_open = false;
    std::optional<UserId> own_id;
    std::map<UserId, wire::Card> friend_cards;
    std::map<UserId, FriendDecor> friend_decors;
    std::map<UserId, ActivitySince> activity_since;
    std::optional<Instant> copied_at;
    std::optional<UserId> removal_to_confirm;
    std::optional<NoteEdit> note_edit;
    std::optional<std::size_t> confirm_row;
    std::optional<std::size_t> give_row;
    std::optional<std::string> new_room_name;
    std::optional<SaveForm> save_form;
    std::optional<std::string> save_error;
    // The invite of a friend who let this user in after a knock.
    std::optional<std::string> let_in_invite;
    // Set when the friend list must be rebuilt before it is drawn again.
    bool friend_list_dirty = false;
};

}  // namespace tolvenar::social
