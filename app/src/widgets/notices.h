// Notices: the user's short history of what happened while they were busy
// elsewhere, kept in memory only. A bell with an unread dot opens a popup
// with the last 30, newest first.
#pragma once

#include "widgets/interaction.h"
#include "widgets/toasts.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace tolvenar::widgets {

using NoticeClock = std::chrono::steady_clock;

struct Notice {
    std::string text;  // translated and formatted by whoever raised it
    NoticeClock::time_point created;
    std::string glyph;  // one glyph of the icon font
    theme::Rgba colour;
};

inline constexpr std::size_t MAX_NOTICES = 30;

struct NoticeList {
    std::deque<Notice> entries;  // newest first, at most MAX_NOTICES
    std::uint64_t unread = 0;    // added since the popup was last shown, at most MAX_NOTICES
};

// What a raiser hands over: good notices show in the accent colour, the
// others as warnings.
struct NoticeText {
    std::string text;
    bool good = false;
};

// Puts the notice at the front, keeps the newest 30 and counts it unread.
void add_notice(NoticeList& list, Notice notice);
// The list half of push_notice: the notice of a raised text, added; gives
// the kind of toast that repeats it.
ToastKind record_notice(NoticeList& list, const NoticeText& raised, NoticeClock::time_point now);

// "Just now", "{minutes} min ago" or "{hours} h ago"; a creation time in the
// future reads "Just now".
std::string notice_age_text(NoticeClock::time_point created, NoticeClock::time_point now);

// The bell in the caller's square (30 × 30) and, while open, the popup.
void notices_panel_ui(NoticeList& list, ImVec2 bell_min, ImVec2 bell_max,
                      NoticeClock::time_point now = NoticeClock::now());
// The popup anchored to the bell; opens and closes on clicks of the bell.
// Answers whether it showed this frame.
bool notices_list_ui(NoticeList& list, const Response& bell, ImGuiID popup_id, NoticeClock::time_point now);
// The title and, when there is anything, "Clear"; true when it was clicked.
bool notices_header_ui(const NoticeList& list);
void notice_rows_ui(const NoticeList& list, NoticeClock::time_point now);

}  // namespace tolvenar::widgets
