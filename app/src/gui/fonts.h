// The program's fonts, embedded in the executable, and the text styles the
// painters pick from. Installed once, before the first frame.
#pragma once

struct ImFont;
struct ImGuiIO;

namespace tolvenar::gui {

struct FontSet {
    ImFont* small = nullptr;    // 12
    ImFont* body = nullptr;     // 14, with colour emoji
    ImFont* button = nullptr;   // 14, "medio"
    ImFont* heading = nullptr;  // 20, "seminegrita"
    ImFont* titular = nullptr;  // 28, "titular"
    ImFont* mono = nullptr;     // 13
};

// Builds the font atlas. The emoji font is read from the system at run time;
// without it text still draws, only emoji are missing.
void install_fonts(ImGuiIO& io);

// The fonts installed last; all null before install_fonts.
const FontSet& fonts();

}  // namespace tolvenar::gui
