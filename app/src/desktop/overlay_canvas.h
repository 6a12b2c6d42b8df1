// The overlay windows' drawing: a premultiplied 32-bit pixel canvas with
// anti-aliased rounded rectangles, a close cross and cached text masks.
// Plain memory only; the window code hands a finished canvas to X.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tolvenar::desktop {

// A pixel is A<<24 | R<<16 | G<<8 | B, colour premultiplied by alpha. A new
// canvas is transparent.
struct OverlayCanvas {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    OverlayCanvas() = default;
    OverlayCanvas(int w, int h)
        : width(w > 0 ? w : 0), height(h > 0 ? h : 0), pixels(static_cast<std::size_t>(width) * height, 0) {}
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Colours come as R | G<<8 | B<<16 (| A<<24, unused: callers fold
// transparency into opacity or coverage).
constexpr std::uint32_t rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return r | (std::uint32_t{g} << 8) | (std::uint32_t{b} << 16);
}

// Source-over of an opaque colour at coverage c (0..1); c <= 0 and pixels
// outside the canvas are left alone.
inline void blend_pixel(OverlayCanvas& canvas, int x, int y, std::uint32_t color, float c) {
    if (!(c > 0) || x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
    std::uint32_t& p = canvas.pixels[static_cast<std::size_t>(y) * canvas.width + x];
    if (c >= 1) {
        p = 0xFF000000u | (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
        return;
    }
    // Both inputs lie in 0..255, so the mix does too: rounding is adding a half.
    const auto mix = [c](std::uint32_t old_value, std::uint32_t value) {
        return static_cast<std::uint32_t>(static_cast<float>(old_value) * (1 - c) + static_cast<float>(value) * c + 0.5f);
    };
    const std::uint32_t a = mix(p >> 24, 255);
    const std::uint32_t r = mix((p >> 16) & 0xFF, color & 0xFF);
    const std::uint32_t g = mix((p >> 8) & 0xFF, (color >> 8) & 0xFF);
    const std::uint32_t b = mix(p & 0xFF, (color >> 16) & 0xFF);
    p = a << 24 | r << 16 | g << 8 | b;
}

void fill_rounded_rect(OverlayCanvas& canvas, float x0, float y0, float x1, float y1, float radius,
                       std::uint32_t color, float opacity);
// The same for a shape that an opaque rounded rectangle (the inner one) is
// painted over next: the pixels it will cover whole are left alone.
void fill_rounded_rect_under(OverlayCanvas& canvas, float x0, float y0, float x1, float y1, float radius,
                             std::uint32_t color, float opacity, float ix0, float iy0, float ix1, float iy1,
                             float inner_radius);
void draw_close_cross(OverlayCanvas& canvas, float cx, float cy, float half_size, std::uint32_t color);

struct TextMask {
    int width = 1;
    int height = 1;
    std::vector<std::uint8_t> coverage;  // width × height, row-major
};

void blend_text_mask(OverlayCanvas& canvas, int x, int y, const TextMask& mask, std::uint32_t color);

// The window alpha multiplied into every pixel, so the picture is the same
// with or without a compositor.
void apply_window_alpha(OverlayCanvas& canvas, std::uint8_t alpha);

// Texts rasterised once per (text, size, maximum width) with the program's
// Inter (DejaVu Sans when it cannot be loaded), then only blended. One per
// overlay thread.
class TextMaskRenderer {
public:
    static constexpr std::size_t MOST_MASKS = 65;

    TextMaskRenderer();
    ~TextMaskRenderer();
    TextMaskRenderer(const TextMaskRenderer&) = delete;
    TextMaskRenderer& operator=(const TextMaskRenderer&) = delete;

    // None for an empty text or without any font. A text wider than the
    // maximum is cut and ends in "…"; the mask is then exactly that wide.
    const TextMask* render(const std::string& text, int size, std::uint32_t max_width);

    bool own_font() const { return m_own_font; }
    std::size_t cached() const { return m_masks.size(); }

private:
    struct Fonts;
    std::unique_ptr<Fonts> m_fonts;
    bool m_own_font = false;
    std::map<std::tuple<std::string, int, std::uint32_t>, TextMask> m_masks;
};

}  // namespace tolvenar::desktop
