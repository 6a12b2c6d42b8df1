// The glyphs of the stage and the narrow people view in the icon font
// ("iconos" family), by role. Kept apart from the icon set's own names.
#pragma once

#include "gui/icon_table.h"

namespace tolvenar::room_screen::stage_icons {

inline constexpr const char* STOP_WATCHING = icons::X;
inline constexpr const char* FILL = icons::CORNERS_OUT;              // corners-out: fill the window, enlarge a camera
inline constexpr const char* COMPACT = icons::PICTURE_IN_PICTURE;    // picture-in-picture: the compact overlay
inline constexpr const char* HIDE_CALL = icons::PICTURE_IN_PICTURE;
inline constexpr const char* REPORT = icons::FLAG;
inline constexpr const char* CONTROL = icons::CURSOR_CLICK;          // cursor-click: control, being controlled
inline constexpr const char* STOP_CONTROL = icons::HAND_GRABBING;
inline constexpr const char* SCREEN_SOUND = icons::SPEAKER_HIGH;
inline constexpr const char* MUTED = icons::MICROPHONE_SLASH;
inline constexpr const char* WATCH = icons::MONITOR;                 // monitor: watch their screen
inline constexpr const char* SHARING = icons::MONITOR_PLAY;
inline constexpr const char* ROOM_READY = icons::USERS_THREE;
inline constexpr const char* CHANNEL_OPEN = icons::USERS_FOUR;
inline constexpr const char* COPY_LINK = icons::LINK;
inline constexpr const char* COPY_CODE = icons::COPY;
inline constexpr const char* MEMBER_MENU = icons::DOTS_THREE;
inline constexpr const char* SWITCH_CAMERA = icons::CAMERA_ROTATE;

}  // namespace tolvenar::room_screen::stage_icons
