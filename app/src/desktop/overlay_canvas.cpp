/*
 * Paints antialiased shapes and text into a canvas's pixel array on the CPU. Rounded rectangles go
 * through fill_shape, which fills the fully covered columns of a row in one go and works out
 * coverage only at the edges. Text takes two steps: TextMaskRenderer shapes a string with
 * HarfBuzz, draws its glyphs with FreeType into a coverage mask and caches it, then
 * blend_text_mask colours that mask onto the canvas. apply_window_alpha scales what is already
 * painted, so it belongs after the drawing.
 */
#include "desktop/overlay_canvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>

// EMBEDDED(font_inter_500) declares the data and font_inter_500_end just past it; their difference
// is the font's length.
#define EMBEDDED(name) extern "C" const unsigned char name[], name##_end[]
EMBEDDED(font_inter_500);

namespace tolvenar::desktop {

namespace {

// Tried only when the embedded font cannot be opened.
constexpr const char* FALLBACK_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A rounded rectangle as centre, half sides and corner radius, so that symmetry reduces four
// corners to one. The radius is held between zero and the shorter half side: a 10 by 4 rectangle
// asked for radius 5 gets 2.
struct Shape {
    float cx, cy, hw, hh, r;
    Shape(float x0, float y0, float x1, float y1, float radius)
        : cx((x0 + x1) / 2), cy((y0 + y1) / 2), hw((x1 - x0) / 2), hh((y1 - y0) / 2),
          r(std::max(0.0f, std::min({radius, hw, hh}))) {}
    // The edge's coverage of the pixel at (col, row), before opacity.
    float coverage(int col, float qy) const {
        const float qx = std::abs(col + 0.5f - cx) - (hw - r);
        const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
        // The root is needed only in a corner, where both parts are positive; elsewhere one of
        // them is zero and the sum is the same.
        const float outside = ox > 0 && oy > 0 ? std::sqrt(ox * ox + oy * oy) : ox + oy;
        const float distance = outside + std::min(std::max(qx, qy), 0.0f) - r;
        // The distance is negative inside: a pixel centre on the outline gets 0.5, one half a
        // pixel or more inside gets 1.
        return std::clamp(0.5f - distance, 0.0f, 1.0f);
    }
    // The vertical part of the distance is the same for a whole row, so it is worked out once per
    // row.
    float row_qy(int row) const { return std::abs(row + 0.5f - cy) - (hh - r); }
    // The columns of a row that are covered whole, as [first, last): those
    // at least half a pixel inside, with a margin for rounding, so that the
    // edge's own reckoning would give them full coverage too.
    std::pair<int, int> covered(int row, int col0, int col1) const {
        const float qy = row_qy(row);
        const float inner = r - 0.5f - 1e-3f;
        // No column of this row is covered whole, so the range is empty. Returning here also keeps
        // the root below from a negative argument.
        if (qy > inner) return {col1, col1};
        // Within the corners' rows the round part reaches as far as the
        // circle does at this height.
        const float reach = hw - r - 0.5f - 1e-3f + (qy > 0 ? std::sqrt(inner * inner - qy * qy) : inner + 0.5f);
        // These bounds may take in a column too many at either end; the loops below trim them.
        const int first = std::clamp(static_cast<int>(std::ceil(cx - reach - 1)), col0, col1);
        int last = std::clamp(static_cast<int>(std::floor(cx + reach)) + 1, first, col1);
        int start = first;
        // Rounding at the bounds: trust the edge's reckoning alone.
        while (start < last && coverage(start, qy) < 1) ++start;
        while (last > start && coverage(last - 1, qy) < 1) --last;
        return {start, last};
    }
};

// With painted_over set, the columns that shape covers whole are left untouched, old pixels
// included.
void fill_shape(OverlayCanvas& canvas, float x0, float y0, float x1, float y1, const Shape& shape,
                std::uint32_t color, float opacity, const Shape* painted_over) {
    // Rounding outwards takes in partly covered rows: y from 1.5 to 4.5 visits rows 1 to 4.
    const int row0 = std::max(0, static_cast<int>(std::floor(y0)));
    const int row1 = std::min(canvas.height, static_cast<int>(std::ceil(y1)));
    const int col0 = std::max(0, static_cast<int>(std::floor(x0)));
    const int col1 = std::min(canvas.width, static_cast<int>(std::ceil(x1)));
    // The colour has red in its lowest byte, the canvas has blue there, so the two swap: 0x112233
    // becomes 0xFF332211.
    const std::uint32_t solid = 0xFF000000u | (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
    for (int row = row0; row < row1; ++row) {
        const float qy = shape.row_qy(row);
        auto [span0, span1] = shape.covered(row, col0, col1);
        std::uint32_t* p = canvas.pixels.data() + static_cast<std::size_t>(row) * canvas.width;
        // What an opaque shape painted next covers whole needs no paint now.
        const auto [skip0, skip1] = painted_over ? painted_over->covered(row, col0, col1) : std::pair{col1, col1};
        // Full coverage at full opacity replaces the old pixel, so it can be written without
        // blending. A range whose last lies before its first paints nothing, which the split below
        // relies on.
        const auto fill_range = [&](int first, int last) {
            if (opacity >= 1)
                std::fill(p + first, p + std::max(first, last), solid);
            else
                for (int col = first; col < last; ++col) blend_pixel(canvas, col, row, color, opacity);
        };
        // With columns 2 to 18 covered and 5 to 15 skipped, this fills 2 to 5 and 15 to 18, upper
        // ends excluded.
        if (skip0 < skip1) {
            fill_range(span0, std::min(span1, skip0));
            fill_range(std::max(span0, skip1), span1);
        } else {
            fill_range(span0, span1);
        }
        // Only the edge's columns are left: those outside both ranges.
        for (int col = col0; col < col1;) {
            // Jumping to the end of a range passes over everything in it, so no pixel is blended
            // twice.
            if (col >= span0 && col < span1) {
                col = span1;
                continue;
            }
            if (col >= skip0 && col < skip1) {
                col = skip1;
                continue;
            }
            blend_pixel(canvas, col, row, color, shape.coverage(col, qy) * opacity);
            ++col;
        }
    }
}

}  // namespace

void fill_rounded_rect(OverlayCanvas& canvas, float x0, float y0, float x1, float y1, float radius,
                       std::uint32_t color, float opacity) {
    fill_shape(canvas, x0, y0, x1, y1, Shape(x0, y0, x1, y1, radius), color, opacity, nullptr);
}

// The caller must paint the inner shape next, opaque and with the same bounds and radius;
// otherwise the old pixels show through where it was skipped.
void fill_rounded_rect_under(OverlayCanvas& canvas, float x0, float y0, float x1, float y1, float radius,
                             std::uint32_t color, float opacity, float ix0, float iy0, float ix1, float iy1,
                             float inner_radius) {
    const Shape inner(ix0, iy0, ix1, iy1, inner_radius);
    fill_shape(canvas, x0, y0, x1, y1, Shape(x0, y0, x1, y1, radius), color, opacity, &inner);
}

void draw_close_cross(OverlayCanvas& canvas, float cx, float cy, float half_size, std::uint32_t color) {
    const int n = static_cast<int>(std::ceil(half_size));
    for (int dy = -(n + 2); dy <= n + 2; ++dy)
        for (int dx = -(n + 2); dx <= n + 2; ++dx) {
            const float ox = dx + 0.5f, oy = dy + 0.5f;
            if (std::max(std::abs(ox), std::abs(oy)) > half_size) continue;
            // The distance to the nearer diagonal, less 0.8: a pixel centre within 0.8 of it gets
            // the full colour, fading to none at 1.8.
            const float d = std::min(std::abs(ox + oy), std::abs(ox - oy)) / std::sqrt(2.0f) - 0.8f;
            // floor, unlike a plain cast, sends -0.5 to -1 rather than onto column 0.
            blend_pixel(canvas, static_cast<int>(std::floor(cx + ox)), static_cast<int>(std::floor(cy + oy)), color,
                        std::clamp(1 - std::max(d, 0.0f), 0.0f, 1.0f));
        }
}

// The mask carries no colour, so one cached mask serves a text in whatever colour it is drawn.
void blend_text_mask(OverlayCanvas& canvas, int x, int y, const TextMask& mask, std::uint32_t color) {
    for (int row = 0; row < mask.height; ++row)
        for (int col = 0; col < mask.width; ++col)
            if (std::uint8_t v = mask.coverage[static_cast<std::size_t>(row) * mask.width + col])
                blend_pixel(canvas, x + col, y + row, color, v / 255.0f);
}

// Alpha is scaled along with the three colour bytes, which keeps premultiplied pixels consistent.
// Adding 127 rounds to the nearest: 3 at alpha 128 is 1.51 and becomes 2.
void apply_window_alpha(OverlayCanvas& canvas, std::uint8_t alpha) {
    if (alpha == 255) return;
    for (std::uint32_t& p : canvas.pixels) {
        std::uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8)
            out |= ((((p >> shift) & 0xFF) * alpha + 127) / 255) << shift;
        p = out;
    }
}

// The library, the face, the HarfBuzz font on that face and one reusable buffer. Each stays null
// until it is made, so the destructor can clean up after a constructor that stopped half way, in
// reverse order of creation.
struct TextMaskRenderer::Fonts {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;
    hb_buffer_t* buffer = nullptr;
    int size = 0;

    ~Fonts() {
        if (buffer) hb_buffer_destroy(buffer);
        if (font) hb_font_destroy(font);
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    struct Run {
        int width = 0;    // pixels
        int ascent = 0;   // pixels above the baseline
        int height = 0;   // line height in pixels
    };

    // HarfBuzz must be told of the new size, or it would go on shaping with the old one's
    // measures.
    void set_size(int px) {
        if (px == size) return;
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px));
        hb_ft_font_changed(font);
        size = px;
    }

    // The result stays in the shared buffer until the next call, so advance and draw refer to the
    // text shaped last.
    void shape(const std::string& text) {
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(font, buffer, nullptr, 0);
    }

    int advance() const {
        unsigned count = 0;
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        long total = 0;
        for (unsigned i = 0; i < count; ++i) total += pos[i].x_advance;
        // Positions are in 64ths of a pixel, rounded up here so the last column is not lost: 641
        // units give 11 pixels.
        return static_cast<int>((total + 63) / 64);
    }

    // Draws the shaped buffer into coverage at the baseline.
    void draw(TextMask& mask, int baseline) {
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        // The pen stays in 64ths, so rounding errors do not add up from glyph to glyph.
        long pen = 0;
        for (unsigned i = 0; i < count; ++i) {
            // After shaping, codepoint holds a glyph index, not a character. A glyph that fails to
            // load leaves a gap, as the pen still moves on.
            if (FT_Load_Glyph(face, info[i].codepoint, FT_LOAD_DEFAULT) == 0 &&
                FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
                const FT_GlyphSlot g = face->glyph;
                const int gx = static_cast<int>((pen + pos[i].x_offset) / 64) + g->bitmap_left;
                // bitmap_top counts upwards from the baseline while rows count downwards, hence
                // the subtraction.
                const int gy = baseline - static_cast<int>(pos[i].y_offset / 64) - g->bitmap_top;
                for (unsigned row = 0; row < g->bitmap.rows; ++row)
                    for (unsigned col = 0; col < g->bitmap.width; ++col) {
                        const int x = gx + static_cast<int>(col), y = gy + static_cast<int>(row);
                        if (x < 0 || y < 0 || x >= mask.width || y >= mask.height) continue;
                        std::uint8_t& cell = mask.coverage[static_cast<std::size_t>(y) * mask.width + x];
                        // Where glyphs overlap the stronger coverage stays; a sum could overflow
                        // the byte.
                        cell = std::max(cell, g->bitmap.buffer[row * g->bitmap.pitch + col]);
                    }
            }
            pen += pos[i].x_advance;
        }
    }
};

// When no font can be opened, the HarfBuzz font stays null and render returns null for text not in
// the cache.
TextMaskRenderer::TextMaskRenderer() : m_fonts(std::make_unique<Fonts>()) {
    Fonts& f = *m_fonts;
    if (FT_Init_FreeType(&f.library) != 0) {
        f.library = nullptr;
        return;
    }
    const auto length = static_cast<FT_Long>(font_inter_500_end - font_inter_500);
    // FreeType reads the font from this memory without copying it; the embedded array lasts as
    // long as the process.
    if (FT_New_Memory_Face(f.library, font_inter_500, length, 0, &f.face) == 0)
        m_own_font = true;
    else if (FT_New_Face(f.library, FALLBACK_FONT, 0, &f.face) != 0)
        f.face = nullptr;
    if (!f.face) return;
    f.font = hb_ft_font_create_referenced(f.face);
    f.buffer = hb_buffer_create();
}

// Defined here, where Fonts is a complete type, as the unique_ptr needs to delete it.
TextMaskRenderer::~TextMaskRenderer() = default;

// Returns a mask owned by the cache. The pointer must not be kept across later calls, since one
// that finds the cache full empties it.
const TextMask* TextMaskRenderer::render(const std::string& text, int size, std::uint32_t max_width) {
    auto key = std::make_tuple(text, size, max_width);
    if (auto found = m_masks.find(key); found != m_masks.end()) return &found->second;
    if (m_masks.size() >= MOST_MASKS) m_masks.clear();
    Fonts& f = *m_fonts;
    if (text.empty() || !f.font || size < 1) return nullptr;
    f.set_size(size);
    const int limit = max_width < 2 ? 1 : static_cast<int>(std::min<std::uint32_t>(max_width, 1u << 20));
    f.shape(text);
    int width = f.advance();
    if (width > limit) {
        // Whole code points come off the end until the rest and the
        // ellipsis fit.
        std::vector<std::size_t> starts;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so cuts fall only between
        // characters: "añb" has starts 0, 1 and 3.
        for (std::size_t i = 0; i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
        bool fits = false;
        // The first try drops the last code point, and n = 0 leaves the ellipsis alone. Each try
        // is shaped afresh, since kerning and ligatures can change the width.
        for (std::size_t n = starts.size(); n-- > 0 && !fits;) {
            f.shape(text.substr(0, starts[n]) + "\u2026");
            fits = f.advance() <= limit;
        }
        // An ellipsis wider than the limit is still drawn, cut off at the mask's edge.
        if (!fits) f.shape("\u2026");
        width = limit;
    }
    const FT_Size_Metrics& metrics = f.face->size->metrics;
    // These metrics are in 64ths too, and the descender is negative below the baseline. Both round
    // up so that the line's full height fits, with the baseline ascent rows from the top.
    const int ascent = static_cast<int>((metrics.ascender + 63) / 64);
    const int descent = static_cast<int>((-metrics.descender + 63) / 64);
    TextMask mask;
    mask.width = std::clamp(width, 1, limit);
    mask.height = std::max(1, ascent + descent);
    mask.coverage.assign(static_cast<std::size_t>(mask.width) * mask.height, 0);
    f.draw(mask, ascent);
    return &m_masks.emplace(std::move(key), std::move(mask)).first->second;
}

}  // namespace tolvenar::desktop
