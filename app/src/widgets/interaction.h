// What every widget of the program shares: the interaction result of its
// rectangle, animated values in the toolkit's per-id memory, hover texts
// after the style's delay, the pointing hand, the fonts with a fallback, and
// timed repaints. All of it runs on the interface thread, inside a window.
#pragma once

#include "gui/fonts.h"
#include "gui/gui_context.h"
#include "theme/theme_colors.h"

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::widgets {

// The interaction result of one widget's rectangle in this frame.
struct Response {
    ImGuiID id = 0;
    ImVec2 min{0, 0}, max{0, 0};
    bool visible = false;  // not clipped away
    bool hovered = false;
    bool held = false;     // the pointer button went down on it and is still down
    bool clicked = false;  // a primary click, or the toolkit's keyboard activation
    bool changed = false;  // the widget flipped or set its value
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};

enum class Sense : std::uint8_t {
    Hover,         // hovering only
    Click,         // clicks and keyboard activation
    ClickAndDrag,  // also reports `held` while the pointer drags from it
};

// Takes `size` at the layout's cursor and senses it.
Response allocate(ImGuiID id, ImVec2 size, Sense sense);
// Senses a rectangle already placed by its widget (a segment, a bell).
Response interact(ImGuiID id, ImVec2 min, ImVec2 max, Sense sense);

// The toolkit's animated 0..1 value of `id`: it moves towards the target
// over `seconds` and asks for frames while it moves. A value seen for the
// first time starts at its target.
float animate_bool(ImGuiID id, bool target, float seconds);

// The hover text, once the pointer has rested on the widget for the style's
// tooltip delay; until then one repaint is asked for at that moment.
void hover_text(const Response& response, std::string_view text);

// The pointing hand while the widget is hovered.
void pointing_hand(const Response& response);

// The time every painter reads (the toolkit's). A still picture of the
// widgets, such as the gallery's reference, pins it.
double ui_time();
void pin_ui_time(std::optional<double> seconds);

// A repaint after the delay lengthened by one frame step of the toolkit's
// input state (at most 1/60 s, none when negative), so that the frame drawn
// lands after the moment it is for.
void request_repaint_after(gui::RepaintSink& sink, std::chrono::nanoseconds delay);
// The same through the process-wide repaint handle; nothing while unset.
void request_repaint_after(std::chrono::nanoseconds delay);

// A family's font at a size; the toolkit's default font before the program's
// fonts are installed.
gui::FontId font_for(gui::Family family, float size);
ImVec2 text_size(gui::FontId font, std::string_view text, float wrap_width = 0);
void draw_text(ImDrawList* draw, gui::FontId font, ImVec2 at, theme::Rgba color, std::string_view text,
               float wrap_width = 0);
// The text cut at a character boundary and ended with "…" so that it fits
// the width; unchanged when it fits.
std::string elide_to_width(gui::FontId font, std::string_view text, float width);
// The text centred on a point.
void draw_text_centred(ImDrawList* draw, gui::FontId font, ImVec2 centre, theme::Rgba color, std::string_view text);

// The packed colour the painter takes for a palette or opaque colour.
ImU32 draw_color(theme::Rgba color);
// The same for the theme's colour of a slot now.
ImU32 draw_color(theme::Slot slot);

}  // namespace tolvenar::widgets
