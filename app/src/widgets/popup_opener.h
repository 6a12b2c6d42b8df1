// A popup opened by a control of its own (a menu button, a chip, a bell): a
// click on the control toggles it, and Escape closes it without choosing.
// The toolkit closes an open popup on any press outside it, the control's
// own press included, so the release of that press finds the popup shut:
// whether it was open is remembered from the frame before the press.
#pragma once

#include "widgets/interaction.h"

#include <imgui.h>

namespace tolvenar::widgets {

// Before the popup is drawn: opens or closes it on a click of the opener.
void toggle_popup(const Response& opener, ImGuiID popup_id);
// After it is drawn, every frame the opener is: what the next press reads.
void remember_popup(ImGuiID popup_id);

// Closes the popup and any opened from it, from outside its window.
void close_popup(ImGuiID popup_id);

// Once a frame, after every screen is drawn: an Escape pressed while a popup
// was open when the frame began closes the topmost one and nothing else.
// `open_at_start` is `open_popup_count()` read at the start of the frame.
int open_popup_count();
void close_popup_on_escape(int open_at_start);

// The same around one user-interface pass, whichever way it ends.
class EscapeClosesPopup {
public:
    EscapeClosesPopup() : m_open_at_start(open_popup_count()) {}
    ~EscapeClosesPopup() { close_popup_on_escape(m_open_at_start); }
    EscapeClosesPopup(const EscapeClosesPopup&) = delete;
    EscapeClosesPopup& operator=(const EscapeClosesPopup&) = delete;

private:
    int m_open_at_start;
};

}  // namespace tolvenar::widgets
