// The drawing surface the decoration painters draw through: one interface,
// one implementation over a toolkit draw list and one that records shapes
// for tests and tools. Colours are premultiplied sRGB bytes.
#pragma once

#include "gui/fonts.h"
#include "gui/rgba.h"

#include <imgui.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace tolvenar::gui {

// A text face by family and size in points.
struct TextFont {
    Family family = Family::Proportional;
    float size = 14;
    bool operator==(const TextFont&) const = default;
};

struct ClipRect {
    ImVec2 min{0, 0}, max{0, 0};
};

class Painter {
public:
    virtual ~Painter() = default;

    // The new clip is the current one narrowed to the rectangle.
    virtual void push_clip(ImVec2 min, ImVec2 max) = 0;
    virtual void pop_clip() = 0;
    virtual ClipRect clip() const = 0;

    // A disc with an optional outline; a width of 0 or less, or a
    // transparent colour, leaves that part out.
    virtual void circle(ImVec2 centre, float radius, Rgba fill, float outline_width, Rgba outline) = 0;
    virtual void line(ImVec2 from, ImVec2 to, float width, Rgba color) = 0;
    virtual void polyline(std::span<const ImVec2> points, float width, Rgba color) = 0;
    virtual void convex_fill(std::span<const ImVec2> points, Rgba fill, float outline_width, Rgba outline) = 0;
    virtual void rounded_rect(ImVec2 min, ImVec2 max, float rounding, Rgba fill) = 0;
    // Triangles over the vertices, one colour per vertex.
    virtual void mesh(std::span<const ImVec2> positions, std::span<const Rgba> colors,
                      std::span<const std::uint16_t> indices) = 0;

    virtual float text_width(TextFont font, std::string_view text) const = 0;
    // The height of one row of text in the font.
    virtual float row_height(TextFont font) const = 0;
    // One row at `at` (its top-left corner), drawn as given.
    virtual void draw_text(ImVec2 at, TextFont font, std::string_view text, Rgba color) = 0;

    // One row cut to `max_width`, a cut text ending in "…"; returns the
    // width drawn.
    float text(ImVec2 at, TextFont font, std::string_view text, Rgba color, float max_width);

    void disc(ImVec2 centre, float radius, Rgba fill) { circle(centre, radius, fill, 0, Rgba{}); }
    void ring(ImVec2 centre, float radius, float width, Rgba color) { circle(centre, radius, Rgba{}, width, color); }
};

// The ellipsis that ends a cut row.
inline constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

// The longest prefix of whole characters of `text` that fits in
// `max_width`, with room left for "…" when the whole text does not fit.
struct FittedText {
    std::string_view shown;
    bool cut = false;
};
FittedText fit_text(const Painter& painter, TextFont font, std::string_view text, float max_width);

// The next character of UTF-8 text from `at`: its byte length (1 for a
// broken sequence).
std::size_t utf8_char_length(std::string_view text, std::size_t at);

}  // namespace tolvenar::gui
