// The icon-font glyphs of the channel page, its list and its people.
#pragma once

namespace tolvenar::channel_page {

inline constexpr const char* ICON_KEEPS = "\xef\x80\x97";     // clock-o: the channel keeps its messages a while
inline constexpr const char* ICON_LIVE = "\xef\x80\xa3";      // lock: only those here now see it
inline constexpr const char* ICON_NO_POSTS = "\xef\x83\xa6";  // comments-o: an empty channel
inline constexpr const char* ICON_FOUNDER = "\xef\x83\xa3";   // gavel: the community's founder
inline constexpr const char* ICON_COPY = "\xef\x83\x85";      // files-o: copy a message
inline constexpr const char* ICON_DELETE = "\xef\x80\x94";    // trash-o: delete for everyone
inline constexpr const char* ICON_REPORT = "\xef\x80\xa4";    // flag: report a message
inline constexpr const char* ICON_EMOJI = "\xef\x84\x98";     // smile-o
inline constexpr const char* ICON_SEND = "\xef\x87\x98";      // paper-plane
inline constexpr const char* ICON_BACK = "\xef\x81\xa0";      // arrow-left
inline constexpr const char* ICON_CHANNEL = "\xef\x8a\x92";   // hashtag
inline constexpr const char* ICON_CHOSEN = "\xef\x80\x8c";    // check: the role held
inline constexpr const char* ICON_NO_ROLE = "\xef\x84\x8c";   // circle-o
inline constexpr const char* ICON_REMOVE = "\xef\x81\x9e";    // ban: remove from the community
inline constexpr const char* ICON_RESTRICTED = "\xef\x81\x9e";  // ban: a restricted member

}  // namespace tolvenar::channel_page
