// The chat's glyphs in the icon font (the "iconos" family), each three
// bytes of UTF-8; drawn as text with gui::Family::Iconos.
#pragma once

#include <array>

namespace tolvenar::room_screen::chat {

inline constexpr const char* ICON_FILE = "\xef\x80\x96";  // file-o: a file card
inline constexpr const char* ICON_DOWNLOAD = "\xef\x80\x99";  // download: fetch an offered file
inline constexpr const char* ICON_FOLDER = "\xef\x81\xbc";  // folder-open: show a saved file
inline constexpr const char* ICON_REPLY = "\xef\x84\x92";  // reply: answer a chat row
inline constexpr const char* ICON_REPORT = "\xef\x80\xa4";  // flag: report a chat row
inline constexpr const char* ICON_NOT_STORED = "\xef\x81\xb0";  // eye-slash: nothing of the chat is stored
inline constexpr const char* ICON_NO_MESSAGES = "\xef\x83\xa6";  // comments-o: the empty chat
inline constexpr const char* ICON_RESTRICTED = "\xef\x81\x9e";  // ban: a restricted member
inline constexpr const char* ICON_OWNER = "\xef\x83\xa3";  // gavel: the community's owner
// A badge's glyph by its icon number, when its picture is not there.
inline constexpr std::array<const char*, 16> BADGE_ICONS{
    "\xef\x80\x85", "\xef\x86\x88", "\xef\x84\xb5", "\xef\x84\xb2",
    "\xef\x82\xa3", "\xef\x80\x84", "\xef\x83\xa7", "\xef\x87\xbc",
    "\xef\x82\x91", "\xef\x80\x81", "\xef\x84\x9b", "\xef\x88\x99",
    "\xef\x81\xad", "\xef\x81\xab", "\xef\x80\xa4", "\xef\x83\x90",
};

}  // namespace tolvenar::room_screen::chat
