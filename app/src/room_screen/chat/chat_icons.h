// The chat's glyphs in the icon font (the "iconos" family), each three
// bytes of UTF-8; drawn as text with gui::Family::Icons.
#pragma once

#include "gui/icon_table.h"

namespace tolvenar::room_screen::chat {

inline constexpr const char* ICON_FILE = tolvenar::icons::FILE;                 // file: a file card
inline constexpr const char* ICON_DOWNLOAD = tolvenar::icons::DOWNLOAD_SIMPLE;  // download: fetch an offered file
inline constexpr const char* ICON_FOLDER = tolvenar::icons::FOLDER_OPEN;        // folder-open: show a saved file
inline constexpr const char* ICON_REPLY = tolvenar::icons::ARROW_BEND_UP_LEFT;  // arrow-bend-up-left: answer a chat row
inline constexpr const char* ICON_REPORT = tolvenar::icons::FLAG;               // flag: report a chat row
inline constexpr const char* ICON_NOT_STORED = tolvenar::icons::LOCK_SIMPLE;    // lock: nothing of the chat is stored
inline constexpr const char* ICON_NO_MESSAGES = tolvenar::icons::CHATS_CIRCLE;  // chats-circle: the empty chat
inline constexpr const char* ICON_RESTRICTED = tolvenar::icons::WARNING;        // warning: a restricted member
inline constexpr const char* ICON_OWNER = tolvenar::icons::CROWN_SIMPLE;        // crown: the community's owner

}  // namespace tolvenar::room_screen::chat
