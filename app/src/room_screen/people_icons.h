// The glyphs of the people views (member rows, menus, cards and the side
// panel) in the icon font; drawn as text with gui::Family::Iconos.
#pragma once

#include <array>

namespace tolvenar::room_screen {

inline constexpr const char* ICON_PROFILE = "\xef\x80\x87";               // user: view a profile; the own card
inline constexpr const char* ICON_WATCH = "\xef\x81\xae";                 // eye: watch a screen
inline constexpr const char* ICON_STOP_WATCHING = "\xef\x81\xb0";         // eye-slash: stop watching a screen
inline constexpr const char* ICON_ENLARGE = "\xef\x81\xa5";               // expand: enlarge a camera
inline constexpr const char* ICON_ACCEPT_FRIEND = "\xef\x8a\xb5";  // handshake-o: accept a friend request; a friend
inline constexpr const char* ICON_REQUEST_SENT = "\xef\x80\x97";          // clock-o: a friend request on its way
inline constexpr const char* ICON_REPORT = "\xef\x80\xa4";                // flag: report
inline constexpr const char* ICON_REMOVE_FROM_ROOM = "\xef\x88\xb5";      // user-times: remove from the room
inline constexpr const char* ICON_REMOVE_FROM_COMMUNITY = "\xef\x81\x9e"; // ban: remove from the community
inline constexpr const char* ICON_MORE = "\xef\x85\x82";                  // ellipsis-v: more options
inline constexpr const char* ICON_DEAFENED = "\xef\x8a\xa4";              // deaf: deafened
inline constexpr const char* ICON_MUTED = "\xef\x84\xb1";                 // microphone-slash: muted
inline constexpr const char* ICON_SHARING = "\xef\x84\x88";               // desktop: sharing a screen
inline constexpr const char* ICON_MUSIC = "\xef\x80\x81";                 // music: shared music
inline constexpr const char* ICON_LOCK = "\xef\x80\xa3";                  // lock: nothing is stored; a private room
inline constexpr const char* ICON_UNLOCK = "\xef\x82\x9c";                // unlock: a room open to friends
inline constexpr const char* ICON_VOICE_ALT = "\xef\x84\xb0";  // microphone: a voice channel of the second kind
inline constexpr const char* ICON_HOST = "\xef\x80\x85";                  // star: the host
inline constexpr const char* ICON_CAMERA_ON = "\xef\x80\xbd";             // video-camera: a live camera
inline constexpr const char* ICON_EDIT = "\xef\x81\x80";                  // pencil: edit the own profile
inline constexpr const char* ICON_NOTE = "\xef\x89\x8a";                  // sticky-note-o: the private note on a friend

// A community's glyph by its index (users, gamepad, music, book, code,
// brush, ball, film, cap, rocket, heart, coffee, camera, globe, leaf, star).
inline constexpr std::array<const char*, 16> COMMUNITY_GLYPHS = {
    "\xef\x83\x80", "\xef\x84\x9b", "\xef\x80\x81", "\xef\x80\xad", "\xef\x84\xa1", "\xef\x87\xbc", "\xef\x87\xa3", "\xef\x80\x88",
    "\xef\x86\x9d", "\xef\x84\xb5", "\xef\x80\x84", "\xef\x83\xb4", "\xef\x80\xb0", "\xef\x82\xac", "\xef\x81\xac", "\xef\x80\x85",
};

}  // namespace tolvenar::room_screen
