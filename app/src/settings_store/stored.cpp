#include "settings_store/stored.h"

#include <algorithm>
#include <cmath>
#include <tuple>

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

namespace {

// The keys the settings screen edits: each change waits for a save, and a
// discard puts the saved value back. The program's own records (friends,
// rooms, levels, the signed documents) are kept apart from them, so that
// one arriving while the screen is open is no unsaved change of the user's.
constexpr std::tuple SETTINGS_KEYS{
    &Stored::name, &Stored::input_device, &Stored::output_device, &Stored::echo_cancellation,
    &Stored::noise_suppression, &Stored::auto_gain, &Stored::gate_db, &Stored::quality, &Stored::share_audio,
    &Stored::gpu_video, &Stored::hide_ip, &Stored::relay_url, &Stored::code_length, &Stored::links_page,
    &Stored::linked, &Stored::sounds, &Stored::sounds_volume, &Stored::message_sound, &Stored::language,
    &Stored::hotkey_mute, &Stored::hotkey_deafen, &Stored::push_to_talk, &Stored::hotkey_talk,
    &Stored::close_to_tray, &Stored::notify_calls, &Stored::notify_knocks, &Stored::notify_friends,
    &Stored::notify_invites, &Stored::start_with_windows, &Stored::compact, &Stored::compact_opacity,
    &Stored::compact_size, &Stored::compact_anchor, &Stored::friend_requests_open, &Stored::bio, &Stored::card_theme,
    &Stored::share_room_with_friends, &Stored::availability, &Stored::share_activity, &Stored::share_usage,
    &Stored::share_device, &Stored::share_crashes, &Stored::badge_worn, &Stored::badge_by_name, &Stored::backdrop,
    &Stored::decor, &Stored::appearance, &Stored::levels_off
};

template <class Visit>
void visit_settings_keys(Visit&& visit) {
    std::apply([&](auto... key) { (visit(key), ...); }, SETTINGS_KEYS);
}

}  // namespace

bool discard_settings_keys(Stored& current, const Stored& saved) {
    const bool run_value_changed = current.start_with_windows != saved.start_with_windows;
    visit_settings_keys([&](auto key) { current.*key = saved.*key; });
    return run_value_changed;
}

bool settings_keys_eq(const Stored& a, const Stored& b) {
    bool same = true;
    visit_settings_keys([&](auto key) { same = same && a.*key == b.*key; });
    return same;
}

}  // namespace tolvenar::settings_store
