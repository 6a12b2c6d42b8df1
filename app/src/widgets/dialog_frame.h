// The common frame of the program's modal dialogs, the room's and the
// communities': a dimmed backdrop over the whole window that takes every
// click, and the framed content centred on it at the dialog's width. The dialog's own field says whether it is open;
// the frame only reports when it asks to close.
#pragma once

#include <imgui.h>

#include <string>

namespace tolvenar::widgets {

inline constexpr float DIALOG_MIN_WIDTH = 240;
inline constexpr float DIALOG_MARGIN = 64;

// max(240, min(limit, usable − margin)), the usable width on the 1/32 grid.
float dialog_width(float usable_width, float limit, float margin = DIALOG_MARGIN);

// A soft shadow 12 below the rectangle, blurred over 36, black at 110.
void paint_shadow(ImDrawList* draw, ImVec2 min, ImVec2 max, float corner_radius);

// Whether the Escape key, without modifiers, went down this frame and was
// not taken yet; taking it hides it from every later reader this frame.
bool escape_pressed();
void take_escape();

// Whether any popup (a drop-down, a menu) is open.
bool popup_open();

struct DialogLayer {
    std::string id;
    bool topmost = false;
    bool popup_was_open = false;
    bool backdrop_clicked = false;
    float width = 0;
    ImDrawList* backdrop = nullptr;
};

// Opens the layer: backdrop, then the framed content window, whose content
// width is `width`. Always paired with end_dialog.
DialogLayer begin_dialog(const char* id, float width_limit, bool topmost, float margin = DIALOG_MARGIN);
// Ends the layer; true when its backdrop was clicked, or Escape reached it
// as the topmost layer while no popup was open (the key is then taken).
bool end_dialog(DialogLayer& layer);

}  // namespace tolvenar::widgets
