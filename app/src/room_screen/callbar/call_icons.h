// The call controls' icon roles and their glyphs in the icon font (drawn as
// text in gui::Family::Iconos). A role with no glyph of its own in the font
// is its base glyph drawn crossed out (`paint_glyph`).
#pragma once

namespace tolvenar::room_screen {

inline constexpr const char* ICON_MICROPHONE = "\xef\x84\xb0";      // microphone
inline constexpr const char* ICON_MICROPHONE_OFF = "\xef\x84\xb1";  // microphone-slash
inline constexpr const char* ICON_HEADPHONES = "\xef\x80\xa5";      // headphones; crossed out while deafened
inline constexpr const char* ICON_CAMERA = "\xef\x80\xbd";          // video-camera; crossed out while off
inline constexpr const char* ICON_SCREEN = "\xef\x84\x88";          // desktop
inline constexpr const char* ICON_MUSIC = "\xef\x80\x81";           // music
inline constexpr const char* ICON_CHAT = "\xef\x82\x86";            // comments
inline constexpr const char* ICON_GEAR = "\xef\x80\x93";            // cog
inline constexpr const char* ICON_LEAVE = "\xef\x82\x8b";           // sign-out
inline constexpr const char* ICON_CARET = "\xef\x83\x98";           // caret-up: the device menu opens upwards
inline constexpr const char* ICON_CHECK = "\xef\x80\x8c";           // check
inline constexpr const char* ICON_BACK = "\xef\x81\xa0";            // arrow-left
inline constexpr const char* ICON_HIDE_CALL = "\xef\x81\xb8";       // chevron-down
inline constexpr const char* ICON_FULL_SCREEN = "\xef\x81\xa5";     // expand
inline constexpr const char* ICON_INVITE = "\xef\x88\xb4";          // user-plus
inline constexpr const char* ICON_OPEN_CHAT = "\xef\x81\xb7";       // chevron-up

}  // namespace tolvenar::room_screen
