/*
 * Paints the level badge and fits level numbers into a box, for the emblem as well. Numbers are
 * placed by the extent of their visible glyphs rather than by line height, so they look centred.
 * The badge measures its number first, derives its width from that, then paints a rim, a core and
 * the number over one another. Colours come from a table with one entry per hundred levels.
 */
#include "levels/level_pill.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "theme/theme_style.h"

#include <imgui_internal.h>

namespace tolvenar::levels {

namespace {

// Splits 0xRRGGBB by letting the casts drop the higher bits: 0x161A26 gives 22, 26, 38, fully
// opaque.
constexpr theme::Rgba rgb(std::uint32_t hex) {
    return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex),
            255};
}

constexpr float LEVEL_TEXT_SIZE = 9.92f;
constexpr theme::Rgba NUMBER_COLOR = rgb(0x161A26);
constexpr theme::Rgba GOLD_INNER = rgb(0xFFF5DE);

// Falls back to ImGui's current font at the same size, because ink_box and the painting read
// through the font pointer unchecked.
gui::FontId nivel_font(float size) {
    gui::FontId id = gui::font_id(gui::Family::Level, size);
    if (id.font) return id;
    return {ImGui::GetFont(), size};
}

}  // namespace

const std::array<BandColors, 11> LEVEL_BAND_COLORS = {{
    {rgb(0x8C9BB4), rgb(0xC0CBDC), rgb(0x54627C)},
    {rgb(0x7EACE4), rgb(0xBED8F8), rgb(0x4474B6)},
    {rgb(0x54C6EA), rgb(0xA4E6F8), rgb(0x1A88B0)},
    {rgb(0x4CC896), rgb(0x96E8C4), rgb(0x1A865E)},
    {rgb(0x966CEC), rgb(0xC6AAFA), rgb(0x623CBC)},
    {rgb(0xE86EA6), rgb(0xF8B0D0), rgb(0xB03A74)},
    {rgb(0xF28A46), rgb(0xFCBE8C), rgb(0xBA561A)},
    {rgb(0xEEBC4C), rgb(0xFCE096), rgb(0xB07C16)},
    {rgb(0xD4D8E2), rgb(0xF6F7FA), rgb(0x808A9C)},
    {rgb(0x846CEC), rgb(0xBAAAFA), rgb(0x543ABA)},
    {rgb(0xE8C270), rgb(0xFCEAB4), rgb(0xA87C28)},
}};

// 999 gives 9, and everything from 1000 on gives 10, so the result is a valid index into the 11
// entries.
std::size_t level_band(std::uint32_t level) { return level >= 1000 ? 10 : level / 100; }

// t = 0 gives a and t = 1 gives b: from 140 to 192 at 0.12 makes 146.24, rounded to 146. The alpha
// of both inputs is ignored.
theme::Rgba mix_color(theme::Rgba a, theme::Rgba b, float t) {
    auto mix = [t](std::uint8_t x, std::uint8_t y) {
        const float v = static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * t;
        return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.f, 255.f));
    };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), 255};
}

InkBox ink_box(gui::FontId font, std::string_view text) {
    // Glyph coordinates are stored for the font's own size and have to be scaled to the requested
    // one.
    const float scale = font.size / font.font->FontSize;
    float pen = 0;
    bool any = false;
    InkBox box;
    const char* s = text.data();
    const char* end = text.data() + text.size();
    while (s < end) {
        unsigned int c = 0;
        const int used = ImTextCharFromUtf8(&c, s, end);
        // Moves on by at least one byte, so the loop ends even if the decoder consumes nothing.
        s += used > 0 ? used : 1;
        const ImFontGlyph* glyph = font.font->FindGlyph(static_cast<ImWchar>(c));
        if (!glyph) continue;
        // A glyph without ink, such as a space, still advances the pen but does not widen the box.
        if (glyph->Visible && glyph->X1 > glyph->X0 && glyph->Y1 > glyph->Y0) {
            const ImVec2 a(pen + glyph->X0 * scale, glyph->Y0 * scale), b(pen + glyph->X1 * scale, glyph->Y1 * scale);
            if (!any) {
                box.min = a;
                box.max = b;
                any = true;
            } else {
                box.min = ImVec2(std::min(box.min.x, a.x), std::min(box.min.y, a.y));
                box.max = ImVec2(std::max(box.max.x, b.x), std::max(box.max.y, b.y));
            }
        }
        pen += glyph->AdvanceX * scale;
    }
    // Empty or inkless text gets its ordinary text size instead of an unset box.
    if (!any || box.width() <= 0 || box.height() <= 0) {
        const ImVec2 size = font.font->CalcTextSizeA(font.size, FLT_MAX, 0, text.data(), end);
        box.min = ImVec2(0, 0);
        box.max = size;
    }
    return box;
}

ImVec2 measure_level_text(std::uint32_t level) {
    const InkBox box = ink_box(nivel_font(LEVEL_TEXT_SIZE), std::to_string(level));
    return ImVec2(box.width(), box.height());
}

void paint_level_number(ImDrawList* draw, ImVec2 centre, std::string_view text, float box_width, float box_height,
                        theme::Rgba color) {
    // Measures at 32 as a trial, then scales by the tighter side: ink of 40 by 20 in a box of 20
    // by 20 gives a factor of 0.5 and size 16.
    const InkBox first = ink_box(nivel_font(32), text);
    float size = 32;
    if (first.width() > 0 && first.height() > 0)
        size = 32 * std::min(box_width / first.width(), box_height / first.height());
    size = std::clamp(size, 4.f, 400.f);
    const gui::FontId font = nivel_font(size);
    // Measured again because the font returned for the new size may have slightly different
    // metrics.
    const InkBox ink = ink_box(font, text);
    // Text is drawn from its origin, so the middle of the ink is subtracted to bring it onto the
    // centre.
    const ImVec2 at(centre.x - (ink.min.x + ink.max.x) / 2, centre.y - (ink.min.y + ink.max.y) / 2);
    draw->AddText(font.font, font.size, at, theme::to_draw_color(color), text.data(), text.data() + text.size());
}

PillRect paint_level_badge(ImDrawList* draw, float x, float y, std::uint32_t level) {
    const ImVec2 measured = measure_level_text(level);
    const BandColors& band = LEVEL_BAND_COLORS[level_band(level)];
    const theme::Rgba inner = level >= 1000 ? GOLD_INNER : mix_color(band.main, band.light, 0.12f);
    // y is the middle line of a badge 16 high; the width is that of the number plus 16.8.
    const float top = y - 8, bottom = y + 8, r = x + measured.x + 16.8f;
    auto color = [](theme::Rgba c) { return theme::to_draw_color(c); };
    // The corners run clockwise from the left tip, so the first four enclose exactly the upper
    // half. The second fill uses them to lighten the top of the rim.
    const ImVec2 outer[6] = {{x, y}, {x + 5.12f, top}, {r - 5.12f, top}, {r, y}, {r - 5.12f, bottom}, {x + 5.12f, bottom}};
    draw->AddConvexPolyFilled(outer, 6, color(mix_color(band.main, band.dark, 0.35f)));
    draw->AddConvexPolyFilled(outer, 4, color(mix_color(band.main, band.light, 0.55f)));
    const float i = 1.92f;
    // Inset by 1.92 so that both rim tones stay visible around the core, which must therefore be
    // painted after them.
    const ImVec2 core[6] = {{x + i, y},          {x + 6.08f, top + i},    {r - 6.08f, top + i},
                            {r - i, y},          {r - 6.08f, bottom - i}, {x + 6.08f, bottom - i}};
    draw->AddConvexPolyFilled(core, 6, color(inner));
    paint_level_number(draw, ImVec2((x + r) / 2, y), std::to_string(level), measured.x, measured.y, NUMBER_COLOR);
    return {ImVec2(x, top), ImVec2(r, bottom)};
}

}  // namespace tolvenar::levels
