// Scroll bars that float over the content instead of taking a column of it.
// The toolkit's own bar is given no width; these are drawn over each
// scrolled window's right edge: unseen while the pointer is elsewhere, a
// thin line while it is over the scrolled area, full width while it is over
// the bar or drags it.
#pragma once

namespace tolvenar::widgets {

// Around one user-interface pass: at its start a press on a bar is taken
// from the widgets under it and a drag moves the scroll; at its end the bars
// are drawn.
class FloatingScrollBars {
public:
    FloatingScrollBars();
    ~FloatingScrollBars();
    FloatingScrollBars(const FloatingScrollBars&) = delete;
    FloatingScrollBars& operator=(const FloatingScrollBars&) = delete;
};

}  // namespace tolvenar::widgets
