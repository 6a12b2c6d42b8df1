// The glyphs of the stage and the narrow people view in the icon font
// ("iconos" family), by role.
#pragma once

#include "widgets/icons.h"

namespace tolvenar::room_screen::icons {

inline constexpr const char* STOP_WATCHING = "\xef\x81\xb0";    // eye-slash
inline constexpr const char* FILL = "\xef\x81\xa5";             // expand: fill the window, enlarge a camera
inline constexpr const char* COMPACT = "\xef\x8b\x92";          // window-restore: the compact overlay
inline constexpr const char* HIDE_CALL = "\xef\x8b\x91";        // window-minimize
inline constexpr const char* REPORT = "\xef\x80\xa4";           // flag
inline constexpr const char* CONTROL = "\xef\x89\x9a";          // hand-pointer-o: control, being controlled
inline constexpr const char* STOP_CONTROL = "\xef\x89\x96";     // hand-paper-o
inline constexpr const char* SCREEN_SOUND = "\xef\x80\xa8";     // volume-up
inline constexpr const char* MUTED = "\xef\x84\xb1";            // microphone-slash
inline constexpr const char* WATCH = "\xef\x84\x88";            // desktop: watch their screen
inline constexpr const char* SHARING = "\xef\x89\xac";          // television
inline constexpr const char* ROOM_READY = "\xef\x84\xb5";       // rocket
inline constexpr const char* CHANNEL_OPEN = widgets::ICON_USERS;
inline constexpr const char* COPY_LINK = widgets::ICON_LINK;
inline constexpr const char* COPY_CODE = widgets::ICON_COPY;
inline constexpr const char* MEMBER_MENU = "\xef\x85\x82";      // ellipsis-v
inline constexpr const char* SWITCH_CAMERA = "\xef\x80\xa1";    // refresh

}  // namespace tolvenar::room_screen::icons
