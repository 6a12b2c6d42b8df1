// The call controls' icon roles and their glyphs in the icon font (drawn as
// text in gui::Family::Icons). A role with no glyph of its own in the font
// is its base glyph drawn crossed out (`paint_glyph`).
#pragma once

#include "gui/icon_table.h"

namespace tolvenar::room_screen {

inline constexpr const char* ICON_MICROPHONE = tolvenar::icons::MICROPHONE;
inline constexpr const char* ICON_MICROPHONE_OFF = tolvenar::icons::MICROPHONE_SLASH;
inline constexpr const char* ICON_HEADPHONES = tolvenar::icons::SPEAKER_HIGH;  // speaker-high: the sound; crossed out while deafened
inline constexpr const char* ICON_CAMERA = tolvenar::icons::VIDEO_CAMERA;      // video-camera; crossed out while off
inline constexpr const char* ICON_SOUND_OFF = tolvenar::icons::SPEAKER_SLASH;   // the narrow capsule while deafened
inline constexpr const char* ICON_CAMERA_OFF = tolvenar::icons::VIDEO_CAMERA_SLASH;  // the narrow capsule while off
inline constexpr const char* ICON_SCREEN = tolvenar::icons::MONITOR_ARROW_UP;
inline constexpr const char* ICON_MUSIC = tolvenar::icons::MUSIC_NOTES;
inline constexpr const char* ICON_CHAT = tolvenar::icons::CHAT_CIRCLE_TEXT;
inline constexpr const char* ICON_GEAR = tolvenar::icons::GEAR;
inline constexpr const char* ICON_LEAVE = tolvenar::icons::PHONE_X;
inline constexpr const char* ICON_CARET = tolvenar::icons::CARET_UP;           // caret-up: the device menu opens upwards
inline constexpr const char* ICON_CHECK = tolvenar::icons::CHECK;
inline constexpr const char* ICON_BACK = tolvenar::icons::ARROW_LEFT;
inline constexpr const char* ICON_HIDE_CALL = tolvenar::icons::CARET_DOWN;
inline constexpr const char* ICON_FULL_SCREEN = tolvenar::icons::CORNERS_OUT;
inline constexpr const char* ICON_INVITE = tolvenar::icons::USER_PLUS;
inline constexpr const char* ICON_OPEN_CHAT = tolvenar::icons::CARET_UP;

}  // namespace tolvenar::room_screen
