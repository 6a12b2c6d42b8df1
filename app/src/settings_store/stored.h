// The settings record: every setting of the program and everything it keeps
// about the user on this PC, in one value with its defaults at the members.
// The file form of each record is in settings_codec.cpp and records_codec.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "documents/levels.h"
#include "i18n/i18n.h"
#include "settings_store/secret_text.h"
#include "settings_store/shared_types.h"

namespace tolvenar::settings_store {

enum class CodeLength : std::uint8_t { Six = 0, Eight = 1 };

enum class CompactAnchor : std::uint8_t {
    TopLeft = 0,
    Top = 1,
    TopRight = 2,
    Left = 3,
    Right = 4,
    BottomLeft = 5,
    Bottom = 6,
    BottomRight = 7,
    Custom = 8,
};

enum class FriendState : std::uint8_t { Mutual = 0, Sent = 1, Received = 2, Ignored = 3 };

enum class Availability : std::uint8_t { Available = 0, Away = 1, DoNotDisturb = 2 };

enum class BackdropKind : std::uint8_t { None = 0, Card = 1, Banner = 2, Image = 3 };

// A phone linked to this PC.
struct LinkedDevice {
    UserId id{};
    std::string name;
    bool operator==(const LinkedDevice&) const = default;
};

// A global shortcut: a Windows virtual-key code and its modifiers.
struct Hotkey {
    std::uint16_t key = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool win = false;
    bool operator==(const Hotkey&) const = default;
};

struct Point {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Point&) const = default;
};

// A room the user can open again. keys: 128 hexadecimal digits of key
// material; invite: the link or code of a friend's room. Both are secrets.
struct SavedRoom {
    std::string name;
    std::optional<SecretText> keys;
    std::optional<SecretText> invite;
    bool private_room = false;  // file key "private"
    bool group = false;
    std::optional<std::string> from;
    bool operator==(const SavedRoom&) const = default;
};

struct Friend {
    UserId id{};
    std::string name;
    FriendState state = FriendState::Mutual;
    bool operator==(const Friend&) const = default;
};

struct FriendNote {
    UserId id{};
    std::string text;
    bool operator==(const FriendNote&) const = default;
};

// Playback gains for one friend, 1.0 as received.
struct FriendVolume {
    UserId id{};
    float voice = 1.0f;
    float screen = 1.0f;
    bool operator==(const FriendVolume&) const = default;
};

struct Backdrop {
    BackdropKind kind = BackdropKind::None;
    std::uint8_t blur = 0;
    bool operator==(const Backdrop&) const = default;
};

// A community the user belongs to or owns. keys: 128 hexadecimal digits
// (community ID and secret); owner: 64 digits of the owner's secret key.
// The charter and decrees are hexadecimal of signed records, not looked into.
struct SavedCommunity {
    SecretText keys;
    std::optional<SecretText> owner;
    std::optional<std::string> charter;
    std::uint16_t last_channel = 0;
    std::vector<std::string> decrees;
    bool operator==(const SavedCommunity&) const = default;
};

struct Appearance {
    std::optional<std::array<std::uint8_t, 3>> accent;
    bool css = false;
    bool operator==(const Appearance&) const = default;
};

// The last level state known to this device: the levels reply's record.
using Progress = documents::Progress;

// The 75 keys of "ajustes.json", in file order.
struct Stored {
    std::string name;
    std::optional<std::string> input_device;
    std::optional<std::string> output_device;
    bool echo_cancellation = true;
    bool noise_suppression = true;
    bool auto_gain = true;
    float gate_db = -45.0f;
    std::uint64_t quality = 2;
    bool share_audio = true;
    bool gpu_video = true;
    bool hide_ip = false;
    std::string relay_url;
    CodeLength code_length = CodeLength::Six;
    std::vector<LinkedDevice> linked;
    std::string links_page;
    bool sounds = true;
    float sounds_volume = 0.5f;
    bool message_sound = true;
    Language language = Language::En;
    std::string seen_version;
    std::optional<Hotkey> hotkey_mute;
    std::optional<Hotkey> hotkey_deafen;
    bool default_hotkeys_removed = true;
    bool push_to_talk = false;
    std::optional<Hotkey> hotkey_talk;
    bool close_to_tray = true;
    bool notify_calls = true;
    bool notify_knocks = true;
    bool notify_friends = true;
    bool notify_invites = true;
    bool tray_hint_shown = false;
    bool start_with_windows = false;
    bool compact = false;
    float compact_opacity = 0.85f;
    float compact_size = 1.0f;
    CompactAnchor compact_anchor = CompactAnchor::TopLeft;
    std::optional<Point> compact_position;
    std::optional<Point> compact_screen_position;
    float compact_screen_width = 420.0f;
    std::vector<SavedRoom> rooms;
    std::vector<Friend> friends;
    std::string handle;
    bool handle_visible = true;
    bool handle_hint_dismissed = false;
    bool friend_requests_open = true;
    std::string bio;
    std::uint8_t card_theme = 0;
    std::vector<FriendNote> friend_notes;
    std::vector<FriendVolume> friend_volumes;
    bool share_room_with_friends = true;
    Availability availability = Availability::Available;
    bool share_activity = false;
    bool share_usage = false;
    bool share_device = false;
    bool share_crashes = false;
    bool private_rooms = false;
    bool permissions_intro = false;
    bool microphone_asked = false;
    bool camera_asked = false;
    std::optional<Signed> page_status;
    std::optional<Signed> page_catalog;
    std::optional<Signed> page_sanctions;
    std::optional<std::string> badge_worn;
    bool badge_by_name = true;
    Backdrop backdrop;
    std::vector<SavedCommunity> communities;
    bool official_dismissed = false;
    bool rail_rooms_folded = false;
    bool rail_communities_folded = false;
    Decor decor;
    Appearance appearance;
    bool levels_off = false;
    std::optional<Progress> levels;
    std::vector<std::string> level_claims;
    bool level_invite_sent = false;

    // Floats compare numerically: 0.0 equals -0.0 and a NaN equals nothing.
    bool operator==(const Stored&) const = default;
};

// True when every key holds an equal value; stops at the first difference.
bool settings_eq(const Stored& a, const Stored& b);
bool decor_eq(const Decor& a, const Decor& b);
// Deep copies: nothing is shared with the source.
Stored clone_settings(const Stored& stored);

// Keeps a friend's playback gains: drops the entry of `id` and those of
// people who are no longer friends, then appends the pair unless both gains
// are within 0.005 of 1.0 or `id` is no friend. Saving is the caller's.
void set_friend_volume(Stored& stored, const UserId& id, float voice, float screen);

// Puts back, from the saved record, the keys that the settings screen edits;
// every other key keeps its current value. Gives whether start_with_windows
// changed, so that the caller sets the Run value with the restored one.
bool discard_settings_keys(Stored& current, const Stored& saved);
// Whether those keys hold equal values in both.
bool settings_keys_eq(const Stored& a, const Stored& b);

}  // namespace tolvenar::settings_store
