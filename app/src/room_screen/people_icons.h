// The glyphs of the people views (member rows, menus, cards and the side
// panel) in the icon font; drawn as text with gui::Family::Icons.
#pragma once

#include "gui/icon_table.h"

#include <array>

namespace tolvenar::room_screen {

inline constexpr const char* ICON_PROFILE = tolvenar::icons::USER_CIRCLE;             // user-circle: view a profile; the own card
inline constexpr const char* ICON_WATCH = tolvenar::icons::EYE;                       // eye: watch a screen
inline constexpr const char* ICON_WATCHING = tolvenar::icons::MONITOR_PLAY;  // monitor-play: a watched screen; watch or stop from the card
inline constexpr const char* ICON_STOP_WATCHING = tolvenar::icons::EYE_SLASH;         // eye-slash: stop watching a screen
inline constexpr const char* ICON_ENLARGE = tolvenar::icons::CORNERS_OUT;             // corners-out: enlarge a camera
inline constexpr const char* ICON_ACCEPT_FRIEND = tolvenar::icons::USER_CHECK;        // user-check: accept a friend request; a friend
inline constexpr const char* ICON_REQUEST_SENT = tolvenar::icons::CLOCK;              // clock: a friend request on its way
inline constexpr const char* ICON_REPORT = tolvenar::icons::FLAG;                     // flag: report
inline constexpr const char* ICON_REMOVE_FROM_ROOM = tolvenar::icons::USER_MINUS;     // user-minus: remove from the room
inline constexpr const char* ICON_REMOVE_FROM_COMMUNITY = tolvenar::icons::PROHIBIT;  // prohibit: remove from the community
inline constexpr const char* ICON_MORE = tolvenar::icons::DOTS_THREE;                 // dots-three: more options
inline constexpr const char* ICON_DEAFENED = tolvenar::icons::SPEAKER_SLASH;          // speaker-slash: deafened
inline constexpr const char* ICON_MUTED = tolvenar::icons::MICROPHONE_SLASH;          // microphone-slash: muted
inline constexpr const char* ICON_SHARING = tolvenar::icons::MONITOR;                 // monitor: sharing a screen
inline constexpr const char* ICON_MUSIC = tolvenar::icons::MUSIC_NOTES;               // music-notes: shared music
inline constexpr const char* ICON_LOCK = tolvenar::icons::LOCK_SIMPLE;                // lock: nothing is stored; a private room
inline constexpr const char* ICON_UNLOCK = tolvenar::icons::USERS;                    // users: a room open to friends
inline constexpr const char* ICON_VOICE_ALT = tolvenar::icons::MOON;                  // moon: a quiet voice channel
inline constexpr const char* ICON_HOST = tolvenar::icons::CROWN_SIMPLE;               // crown: the host
inline constexpr const char* ICON_CAMERA_ON = tolvenar::icons::VIDEO_CAMERA;          // video-camera: a live camera
inline constexpr const char* ICON_EDIT = tolvenar::icons::PENCIL_SIMPLE;              // pencil: edit the own profile
inline constexpr const char* ICON_NOTE = tolvenar::icons::NOTE;                       // note: the private note on a friend

// A community's glyph by its index (users, game controller, music, book,
// code, brush, rocket, heart, lightning, planet, sword, coffee, camera,
// trophy, leaf, fire).
inline constexpr std::array<const char*, 16> COMMUNITY_GLYPHS = {
    tolvenar::icons::USERS_THREE,   tolvenar::icons::GAME_CONTROLLER, tolvenar::icons::MUSIC_NOTES,
    tolvenar::icons::BOOK_OPEN,     tolvenar::icons::CODE,            tolvenar::icons::PAINT_BRUSH,
    tolvenar::icons::ROCKET_LAUNCH, tolvenar::icons::HEART,           tolvenar::icons::LIGHTNING,
    tolvenar::icons::PLANET,        tolvenar::icons::SWORD,           tolvenar::icons::COFFEE,
    tolvenar::icons::CAMERA,        tolvenar::icons::TROPHY,          tolvenar::icons::LEAF,
    tolvenar::icons::FIRE,
};

}  // namespace tolvenar::room_screen
