// Blocks and marks painted between the controls: the empty-state block,
// pill labels, the animated sound bars, the level pill with its hover text,
// a picture covering a rectangle, and wrapped text laid out once.
#pragma once

#include "gui/texture.h"
#include "widgets/interaction.h"

#include <array>
#include <string>
#include <string_view>

namespace tolvenar::widgets {

// A centred column: the glyph on a disc, the title, the text (at most 380 wide).
void empty_state_block(const char* glyph, std::string_view title, std::string_view text);

// A 22-high pill ending at right_x; with a dot, a small disc of the colour
// before the text on the accent-soft fill. Answers its rectangle.
struct PaintedRect {
    ImVec2 min, max;
};
PaintedRect paint_pill_label(ImDrawList* draw, float right_x, float centre_y, std::string_view text,
                             theme::Rgba color, bool with_dot);

// Three bars that move in 80 ms steps while sound plays; asks for the next step.
struct SoundBars {
    std::array<PaintedRect, 3> bars;
    float bar_width = 0;
    float corner_radius = 0;
};
SoundBars sound_bar_geometry(float centre_x, float centre_y, float height, double time);
void paint_sound_bars(ImDrawList* draw, float centre_x, float centre_y, float height, theme::Rgba color);

// The level pill at x + 5, one above the centre line, with "Level {level}"
// as its hover text. The id record is the caller's (a member slot).
Response level_badge_ui(ImGuiID id_record, float x, float centre_y, std::uint32_t level);

// The texture scaled to cover the rectangle, the aspect kept and the excess
// cropped equally on both sides, untinted, with rounded corners.
void paint_texture_cover(ImDrawList* draw, const gui::Texture& texture, ImVec2 min, ImVec2 max, float corner_radius);

// A text wrapped at a width with no limit on rows.
struct WrappedText {
    std::string text;
    gui::FontId font;
    theme::Rgba color;
    float wrap_width = 0;
    ImVec2 size{0, 0};
    void paint(ImDrawList* draw, ImVec2 at) const;
};
WrappedText layout_wrapped_text(std::string text, gui::FontId font, theme::Rgba color, float wrap_width);

// A section caption: the text (already translated) in 12 px "medio" in text-3.
void caption_label(std::string_view text);

}  // namespace tolvenar::widgets
