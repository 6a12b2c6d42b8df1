// The icon roles of the widgets and their glyphs in the icon font (the
// "iconos" family, private-use code points, each three bytes of UTF-8).
// Drawn as text with gui::Family::Icons.
#pragma once

#include "gui/icon_table.h"

namespace tolvenar::widgets {

inline constexpr const char* ICON_CLOSE = icons::X;                     // x: close a dialog
inline constexpr const char* ICON_CHECK_CIRCLE = icons::CHECK_CIRCLE;   // check-circle: a short confirmation
inline constexpr const char* ICON_GOOD_NOTICE = icons::BELL_SIMPLE;     // bell-simple: a good notice
inline constexpr const char* ICON_VERIFIED = icons::SEAL_CHECK;         // seal-check: a verified community
inline constexpr const char* ICON_INFO_CIRCLE = icons::INFO;            // info: a notice toast
inline constexpr const char* ICON_WARNING = icons::WARNING;             // warning: a warning toast or notice
inline constexpr const char* ICON_ERROR = icons::X_CIRCLE;              // x-circle: an error toast
inline constexpr const char* ICON_BELL = icons::BELL;                   // bell: the notices bell
inline constexpr const char* ICON_PHONE = icons::PHONE;                 // phone: call a friend; an incoming call
inline constexpr const char* ICON_PHONE_OUT = icons::PHONE_DISCONNECT;  // phone-disconnect: hang up; no answer
inline constexpr const char* ICON_MISSED_CALL = icons::PHONE_X;         // phone-x: a missed call; decline a call
inline constexpr const char* ICON_USERS = icons::USERS_THREE;           // users-three: a community without a picture
inline constexpr const char* ICON_HASHTAG = icons::HASH;                // hash: a text channel
inline constexpr const char* ICON_VOLUME = icons::SPEAKER_HIGH;         // speaker-high: a voice channel
inline constexpr const char* ICON_PICTURE = icons::IMAGE;               // image: pictures
inline constexpr const char* ICON_INBOX = icons::TRAY;                  // tray: an empty list
inline constexpr const char* ICON_USER_PLUS = icons::USER_PLUS;         // user-plus: a friend request
inline constexpr const char* ICON_COPY = icons::COPY;                   // copy: copy a code or a link
inline constexpr const char* ICON_PLUS = icons::PLUS;                   // plus: create a room
inline constexpr const char* ICON_LINK = icons::LINK_SIMPLE;            // link-simple: the join box
inline constexpr const char* ICON_SIGN_OUT = icons::SIGN_OUT;           // sign-out: leave the room
inline constexpr const char* ICON_CHEVRON_UP = icons::CARET_UP;         // caret-up: an open menu
inline constexpr const char* ICON_CHEVRON_DOWN = icons::CARET_DOWN;     // caret-down: a closed menu
inline constexpr const char* ICON_CHECK = icons::CHECK;                 // check: the current choice of a menu
inline constexpr const char* ICON_GAMEPAD = icons::GAME_CONTROLLER;     // game-controller: the game being played

}  // namespace tolvenar::widgets
