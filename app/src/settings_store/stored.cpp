#include "settings_store/stored.h"

#include <algorithm>
#include <cmath>

namespace tolvenar::settings_store {

bool settings_eq(const Stored& a, const Stored& b) { return a == b; }

bool decor_eq(const Decor& a, const Decor& b) { return a == b; }

Stored clone_settings(const Stored& stored) { return stored; }

void set_friend_volume(Stored& stored, const UserId& id, float voice, float screen) {
    auto is_friend = [&](const UserId& who) {
        return std::any_of(stored.friends.begin(), stored.friends.end(), [&](const Friend& f) { return f.id == who; });
    };
    std::erase_if(stored.friend_volumes, [&](const FriendVolume& v) { return v.id == id || !is_friend(v.id); });
    if (!is_friend(id)) return;
    if (std::fabs(voice - 1.0f) < 0.005f && std::fabs(screen - 1.0f) < 0.005f) return;
    stored.friend_volumes.push_back(FriendVolume{id, voice, screen});
}

SavedCommunity clone_saved_community(const SavedCommunity& community) { return community; }

bool discard_settings_keys(Stored& current, const Stored& saved) {
    bool run_value_changed = current.start_with_windows != saved.start_with_windows;
    current.name = saved.name;
    current.input_device = saved.input_device;
    current.output_device = saved.output_device;
    current.echo_cancellation = saved.echo_cancellation;
    current.noise_suppression = saved.noise_suppression;
    current.auto_gain = saved.auto_gain;
    current.gate_db = saved.gate_db;
    current.quality = saved.quality;
    current.share_audio = saved.share_audio;
    current.gpu_video = saved.gpu_video;
    current.hide_ip = saved.hide_ip;
    current.relay_url = saved.relay_url;
    current.code_length = saved.code_length;
    current.links_page = saved.links_page;
    current.sounds = saved.sounds;
    current.sounds_volume = saved.sounds_volume;
    current.message_sound = saved.message_sound;
    current.language = saved.language;
    current.hotkey_mute = saved.hotkey_mute;
    current.hotkey_deafen = saved.hotkey_deafen;
    current.push_to_talk = saved.push_to_talk;
    current.hotkey_talk = saved.hotkey_talk;
    current.close_to_tray = saved.close_to_tray;
    current.notify_calls = saved.notify_calls;
    current.notify_knocks = saved.notify_knocks;
    current.notify_friends = saved.notify_friends;
    current.notify_invites = saved.notify_invites;
    current.start_with_windows = saved.start_with_windows;
    current.compact = saved.compact;
    current.compact_opacity = saved.compact_opacity;
    current.compact_size = saved.compact_size;
    current.compact_anchor = saved.compact_anchor;
    current.friend_requests_open = saved.friend_requests_open;
    current.bio = saved.bio;
    current.card_theme = saved.card_theme;
    current.share_room_with_friends = saved.share_room_with_friends;
    current.availability = saved.availability;
    current.share_activity = saved.share_activity;
    current.share_usage = saved.share_usage;
    current.share_device = saved.share_device;
    current.share_crashes = saved.share_crashes;
    current.badge_worn = saved.badge_worn;
    current.badge_by_name = saved.badge_by_name;
    current.backdrop = saved.backdrop;
    current.decor = saved.decor;
    current.appearance = saved.appearance;
    current.levels_off = saved.levels_off;
    return run_value_changed;
}

}  // namespace tolvenar::settings_store
