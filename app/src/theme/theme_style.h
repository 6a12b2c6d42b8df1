// Pushes the palette into the toolkit's style, and sets the spacing and
// shapes the program uses everywhere.
#pragma once

#include "theme/theme_colors.h"

struct ImGuiStyle;

namespace tolvenar::theme {

// What the program's widgets read that the toolkit's style has no place for.
struct WidgetStyle {
    float min_interactive_width = 40;
    float min_interactive_height = 36;  // title bars, selectors
    float tooltip_delay = 0.35f;        // seconds of hovering before a hover text shows
    float animation_time = 0.12f;       // the default of animated values
    bool hand_cursor = true;            // the pointing hand over interactive widgets
    // Scroll bars float over the content (widgets/scroll_bars.h): full
    // width while the pointer is on the bar, the dormant width otherwise;
    // the inner margin keeps the track off the window's rounded ends.
    float scroll_bar_width = 10;
    float scroll_bar_dormant_width = 2;
    float scroll_bar_handle_min = 12;
    float scroll_bar_inner_margin = 4;
    float scroll_bar_outer_margin = 0;
    float scroll_bar_track_opacity[3] = {0, 0.4f, 0.7f};   // dormant, active, interacting
    float scroll_bar_handle_opacity[3] = {0, 0.6f, 1.0f};  // dormant, active, interacting
};
const WidgetStyle& widget_style();

// Spacing, margins, corner radii and the widget style; once at start.
void apply_base_style(ImGuiStyle& style);
// Colours from the published palette; panel fills turn transparent while a
// theme background picture shows.
void apply_theme_style(ImGuiStyle& style);

// The toolkit's colour form (straight alpha) of a palette cell.
struct StraightColor {
    float r, g, b, a;
};
StraightColor to_straight(Rgba color);
// The packed colour for draw lists (straight alpha, as the painter blends).
unsigned to_draw_color(Rgba color, float opacity = 1.f);

}  // namespace tolvenar::theme
