// The icon roles of the widgets and their glyphs in the icon font (the
// "iconos" family, private-use code points, each three bytes of UTF-8).
// Drawn as text with gui::Family::Iconos.
#pragma once

namespace tolvenar::widgets {

inline constexpr const char* ICON_CLOSE = "\xef\x80\x8d";         // times: close a dialog
inline constexpr const char* ICON_CHECK_CIRCLE = "\xef\x81\x98";  // check-circle: a short confirmation; a good notice
inline constexpr const char* ICON_INFO_CIRCLE = "\xef\x81\x9a";   // info-circle: a notice toast
inline constexpr const char* ICON_WARNING = "\xef\x81\xb1";       // exclamation-triangle: a warning toast or notice
inline constexpr const char* ICON_ERROR = "\xef\x81\x97";         // times-circle: an error toast
inline constexpr const char* ICON_BELL = "\xef\x83\xb3";          // bell: the notices bell
inline constexpr const char* ICON_PHONE = "\xef\x82\x95";         // phone: an incoming call; a missed call
inline constexpr const char* ICON_PHONE_OUT = "\xef\x82\x98";     // phone-square: an outgoing call; a call outcome
inline constexpr const char* ICON_USERS = "\xef\x83\x80";         // users: a community without a picture
inline constexpr const char* ICON_HASHTAG = "\xef\x8a\x92";       // hashtag: a text channel
inline constexpr const char* ICON_VOLUME = "\xef\x80\xa8";        // volume-up: a voice channel
inline constexpr const char* ICON_PICTURE = "\xef\x80\xbe";       // picture-o: pictures
inline constexpr const char* ICON_INBOX = "\xef\x80\x9c";         // inbox: an empty list
inline constexpr const char* ICON_USER_PLUS = "\xef\x88\xb4";     // user-plus: a friend request
inline constexpr const char* ICON_COPY = "\xef\x83\x85";          // files-o: copy a code or a link
inline constexpr const char* ICON_PLUS = "\xef\x81\xa7";          // plus: create a room
inline constexpr const char* ICON_LINK = "\xef\x83\x81";          // link: the join box
inline constexpr const char* ICON_SIGN_OUT = "\xef\x82\x8b";      // sign-out: leave the room
inline constexpr const char* ICON_CHEVRON_UP = "\xef\x81\xb7";    // chevron-up: an open menu
inline constexpr const char* ICON_CHEVRON_DOWN = "\xef\x81\xb8";  // chevron-down: a closed menu
inline constexpr const char* ICON_CHECK = "\xef\x80\x8c";         // check: the current choice of a menu
inline constexpr const char* ICON_GAMEPAD = "\xef\x84\x9b";       // gamepad: the game being played

}  // namespace tolvenar::widgets
