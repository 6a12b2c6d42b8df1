// Keeping the focused text field in view while the content settles (a new
// focus, a window that got shorter): a scrolling area asks for it at the top
// of its content, before its rows.
#pragma once

namespace tolvenar::widgets {

inline constexpr float ROW_INTO_VIEW_MARGIN = 12;

void scroll_row_into_view();

}  // namespace tolvenar::widgets
