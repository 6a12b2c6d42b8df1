// The icon-font glyphs of the channel page, its list and its people.
#pragma once

#include "gui/icon_table.h"

namespace tolvenar::channel_page {

inline constexpr const char* ICON_KEEPS = icons::FLOPPY_DISK;          // floppy-disk: messages kept a while
inline constexpr const char* ICON_LIVE = icons::LOCK_SIMPLE;           // lock: only those here now see it
inline constexpr const char* ICON_NO_POSTS = icons::CHAT_CIRCLE_DOTS;  // chat-circle-dots: an empty channel
inline constexpr const char* ICON_FOUNDER = icons::CROWN_SIMPLE;       // crown: the community's founder
inline constexpr const char* ICON_COPY = icons::COPY;                  // copy: copy a message
inline constexpr const char* ICON_DELETE = icons::TRASH;               // trash: delete for everyone
inline constexpr const char* ICON_REPORT = icons::FLAG;                // flag: report a message
inline constexpr const char* ICON_EMOJI = icons::SMILEY;               // smiley: pick an emoji
inline constexpr const char* ICON_SEND = icons::PAPER_PLANE_RIGHT;     // paper-plane: send the draft
inline constexpr const char* ICON_BACK = icons::ARROW_LEFT;            // arrow-left: back out of the page
inline constexpr const char* ICON_CHANNEL = icons::HASH;               // hash: a text channel
inline constexpr const char* ICON_CHOSEN = icons::CHECK_CIRCLE;        // check-circle: the role held
inline constexpr const char* ICON_NO_ROLE = icons::CIRCLE;             // circle: a role not held
inline constexpr const char* ICON_REMOVE = icons::PROHIBIT;            // prohibit: remove from the community
inline constexpr const char* ICON_RESTRICTED = icons::WARNING;         // warning: a restricted member

}  // namespace tolvenar::channel_page
