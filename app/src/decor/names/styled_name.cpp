/*
 * Draws a name in a chosen font and style and reports the space it takes. The text is fitted to
 * the width, the layers under it are drawn, and then the name itself, either whole or character by
 * character with a colour computed from style, position and time. The wavy style 9 does its own
 * fitting and leaves early. No state is kept, so the same arguments lead to the same calls on the
 * painter.
 */
#include "decor/names/styled_name.h"

#include <algorithm>

namespace tolvenar::decor {

namespace styled_name_parts {
namespace {

// Steps through the text by utf8_char_length just as the drawing loops do, so the count and their
// character index agree. The loop relies on that length being at least 1.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size(); at += gui::utf8_char_length(text, at)) ++n;
    return n;
}

Rgba lifted(Rgba c) {
    // Colours of brightness below 120 are mixed towards white, the more the darker they are: 0
    // gives 0.75, 60 gives 0.375, and at 120 the share reaches 0, so there is no step at the
    // limit.
    const float l = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
    return l < 120 ? mix(c, WHITE, clamp01((120 - l) / 160)) : c;
}

struct StyleInputs {
    std::uint8_t style;
    // c1 and c2 are stored after lifted has been applied; base is taken as given.
    Rgba c1, c2, base;
    float n;  // characters in the name
    float m;  // the divisor of the character position
    float t;
};

Rgba shine(const StyleInputs& in, float i, Rgba c) {
    // The centre of the shine travels from 0.4 name lengths before the start to 1.4 lengths, so
    // for n = 10 it goes from character -4 to 14. Characters less than 2 away are lightened, by up
    // to 0.75.
    const float sigma = (std::fmod(0.45f * in.t, 1.8f) - 0.4f) * std::max(in.n, 1.f);
    const float e = clamp01(0.75f * (1 - std::min(0.5f * std::fabs(i - sigma), 1.f)));
    return mix(c, WHITE, e);
}

// i is the character's index in the name, and g is its share of the way to the last one. Since m
// comes from the full text, a cut name shows the first part of the gradient rather than a squeezed
// one.
Rgba glyph_color(const StyleInputs& in, float i) {
    const float g = i / in.m;
    const float t = in.t;
    switch (in.style) {
    case 1: return in.c1;
    case 2: return mix(in.c1, in.c2, g);
    case 3: return hsv(frac(0.75f * g + 0.12f * t), 0.55f, 1);
    case 4: return mix(in.c1, WHITE, 0.55f);
    case 5: return mix(hex(0xFFE66E), hex(0xFF5028), clamp01(g + 0.12f * std::sin(1.9f * i + 7 * t)));
    case 6: return mix(hex(0x8CDCFF), WHITE, std::min(1.f, 0.8f * g + 0.1f));
    case 7: return WHITE;
    case 8: return shine(in, i, in.c1);
    case 9: return mix(in.c1, in.c2, g);
    case 10: return WHITE;
    case 11: return hsv(frac(0.17f * i + 0.05f * t), 0.32f, 1);
    case 12: return in.c1;
    case 13: return shine(in, i, static_cast<int>(i) % 2 == 0 ? hex(0x8693A8) : hex(0xBAC4D2));
    case 14: return mix(hex(0xAAFF3C), hex(0x5AFF8C), clamp01(0.5f + 0.5f * std::sin(0.7f * i + 2 * t)));
    case 15:
        // Two gradients share the middle colour at g = 0.5, so they join without a break.
        return g < 0.5f ? mix(hex(0xFFAA3C), hex(0xFF5A96), std::min(1.f, 2 * g))
                        : mix(hex(0xFF5A96), hex(0xA064FF), clamp01(2 * g - 1));
    case 200: return shine(in, i, mix(hex(0xF6C445), hex(0xFFE68C), g));
    case 201: return shine(in, i, hsv(frac(0.6f * g + 0.15f * t), 0.35f, 1));
    default: return in.base;
    }
}

void draw_laid(Painter& painter, float x, float y, gui::TextFont font, std::string_view shown, bool cut, Rgba color) {
    painter.draw_text(ImVec2(x, y), font, shown, color);
    if (cut) painter.draw_text(ImVec2(x + painter.text_width(font, shown), y), font, gui::ELLIPSIS, color);
}

void paint_sparkles(Painter& painter, float x, float y, float w, float h, float t) {
    static constexpr std::array<float, 3> PERIODS{2.2f, 2.9f, 3.6f};
    static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 3> SEEDS{{{0, 3}, {11, 8}, {22, 13}}};
    for (std::uint32_t j = 0; j < 3; ++j) {
        const float period = PERIODS[j];
        const float u = t + unit_random(j) * period;
        const float f = std::fmod(u, period) / period;
        // A sparkle shows for the first 0.3 of its cycle, growing from 0 to 4 and shrinking again.
        // Its place depends on the cycle number c, so it moves while invisible. The negated test
        // also skips a NaN.
        if (!(f <= 0.3f)) continue;
        const std::uint32_t c = step32(u / period);
        paint_sparkle(painter, x + w * unit_random(c + SEEDS[j].first), y + h * (0.15f + 0.6f * unit_random(c + SEEDS[j].second)),
                      4 * std::sin(PI * f / 0.3f), Rgba{242, 242, 242, 242});
    }
}

}  // namespace
}  // namespace styled_name_parts
using namespace styled_name_parts;

gui::TextFont name_text_font(std::uint8_t name_font, float size, gui::TextFont base_font) {
    if (name_font < 1 || name_font > 6) return base_font;
    // Counts up from Name1, so the six name families must stay consecutive in the enumeration.
    // Other numbers return base_font with its own size, ignoring size.
    const auto family = static_cast<gui::Family>(static_cast<int>(gui::Family::Name1) + name_font - 1);
    return gui::TextFont{family, size * gui::name_size_factor(name_font)};
}

void paint_text_outline(Painter& painter, float x, float y, gui::TextFont font, std::string_view shown, bool cut,
                        Rgba color, float d) {
    if (shown.empty() && !cut) return;
    // The diagonal steps use 0.7 * d so that all eight copies lie about d from the text.
    const std::array<ImVec2, 8> offsets{ImVec2(-d, 0), ImVec2(d, 0), ImVec2(0, -d), ImVec2(0, d),
                                        ImVec2(-0.7f * d, -0.7f * d), ImVec2(0.7f * d, 0.7f * d),
                                        ImVec2(-0.7f * d, 0.7f * d), ImVec2(0.7f * d, -0.7f * d)};
    for (const ImVec2 o : offsets) draw_laid(painter, x + o.x, y + o.y, font, shown, cut, color);
}

ImVec2 paint_styled_name(Painter& painter, ImVec2 pos, std::string_view text, float size, gui::TextFont base_font,
                         Rgba base_color, const NameLook& look, float t, float max_width) {
    const float base_height = painter.row_height(base_font);
    const gui::TextFont nf = name_text_font(look.name_font, size, base_font);
    // Centres the name's font on the base row: with rows of 20 and 26 the text starts 3 higher.
    // The height returned is the base one, so the name font does not change the layout.
    const float x = pos.x, y = pos.y + (base_height - painter.row_height(nf)) / 2;
    const std::size_t count = char_count(text);
    const float n = static_cast<float>(count);
    // With three or more characters n - 1 makes g reach 1 at the last one; shorter names use 1,
    // which avoids dividing by zero.
    const StyleInputs in{look.name_style, lifted(look.c1), lifted(look.c2), base_color, n, count >= 3 ? n - 1 : 1, t};

    if (look.name_style == 9) {
        if (text.empty()) return ImVec2(0, base_height);
        const float ellipsis = painter.text_width(nf, gui::ELLIPSIS);
        float offset = 0;
        std::size_t i = 0;
        for (std::size_t at = 0; at < text.size(); ++i) {
            const std::size_t len = gui::utf8_char_length(text, at);
            const std::string_view ch = text.substr(at, len);
            at += len;
            const float w = painter.text_width(nf, ch);
            // Every character but the last must leave room for the ellipsis. With max_width 50,
            // ellipsis 8, offset 36 and w 10, the end at 46 passes the limit of 42, but the same
            // character would fit as the last one.
            const float limit = at < text.size() ? max_width - ellipsis : max_width;
            if (offset + w > limit) {
                painter.draw_text(ImVec2(x + offset, y), nf, gui::ELLIPSIS, in.c1);
                return ImVec2(offset + ellipsis, base_height);
            }
            const float fi = static_cast<float>(i);
            painter.draw_text(ImVec2(x + offset, y + std::sin(4 * t - 0.55f * fi) * 0.12f * nf.size), nf, ch,
                              glyph_color(in, fi));
            offset += w;
        }
        return ImVec2(offset, base_height);
    }

    const gui::FittedText fitted = gui::fit_text(painter, nf, text, max_width);
    float width = painter.text_width(nf, fitted.shown);
    if (fitted.cut) width += painter.text_width(nf, gui::ELLIPSIS);

    // Layers under the name.
    switch (look.name_style) {
    case 4: {
        const float k = clamp01((0.55f + 0.25f * std::sin(2.2f * t)) * 0.35f);
        paint_text_outline(painter, x, y, nf, fitted.shown, fitted.cut, times(in.c1, k), 1.6f);
        break;
    }
    case 5: paint_text_outline(painter, x, y, nf, fitted.shown, fitted.cut, Rgba{77, 27, 9, 77}, 1.2f); break;
    case 6: paint_text_outline(painter, x, y, nf, fitted.shown, fitted.cut, Rgba{30, 50, 64, 64}, 1.0f); break;
    // The copies go from the farthest to the nearest, and the white name drawn afterwards covers
    // both.
    case 7:
        draw_laid(painter, x + 2, y + 2, nf, fitted.shown, fitted.cut, mix(in.c2, BLACK, 0.45f));
        draw_laid(painter, x + 1, y + 1, nf, fitted.shown, fitted.cut, in.c1);
        break;
    case 10: paint_text_outline(painter, x, y, nf, fitted.shown, fitted.cut, mix(in.c1, BLACK, 0.15f), 1.2f); break;
    case 12: {
        const std::uint32_t k = step32(9 * t);
        // k / 5 holds the choice between a wide and a narrow split for five steps, while the wide
        // offset changes with each k.
        const float o = unit_random(k / 5) > 0.6f ? 1 + 1.8f * unit_random(k) : 0.6f;
        draw_laid(painter, x - o, y, nf, fitted.shown, fitted.cut, Rgba{204, 40, 72, 204});
        draw_laid(painter, x + o, y, nf, fitted.shown, fitted.cut, Rgba{32, 184, 204, 204});
        break;
    }
    case 14: {
        const float k = clamp01((0.5f + 0.3f * std::sin(3 * t)) * 0.35f);
        auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
        paint_text_outline(painter, x, y, nf, fitted.shown, fitted.cut,
                           Rgba{byte(150 * k), byte(255 * k), byte(60 * k), byte(255 * k)}, 1.5f);
        break;
    }
    case 200: paint_text_outline(painter, x, y, nf, fitted.shown, fitted.cut, Rgba{69, 55, 19, 71}, 1.4f); break;
    case 201: paint_text_outline(painter, x, y, nf, fitted.shown, fitted.cut, Rgba{50, 40, 64, 64}, 1.3f); break;
    default: break;
    }

    // The name, one colour per character; styles of one colour draw it whole.
    switch (look.name_style) {
    // Lists the styles whose colour depends on the character index. A style missing here is drawn
    // whole in the colour of index 0, so a new one that varies along the name has to be added.
    case 2: case 3: case 5: case 6: case 8: case 11: case 13: case 14: case 15: case 200: case 201: break;
    default:
        draw_laid(painter, x, y, nf, fitted.shown, fitted.cut, glyph_color(in, 0));
        return ImVec2(width, base_height);
    }
    float advance = 0;
    std::size_t i = 0;
    for (std::size_t at = 0; at < fitted.shown.size(); ++i) {
        const std::size_t len = gui::utf8_char_length(fitted.shown, at);
        const std::string_view ch = fitted.shown.substr(at, len);
        at += len;
        painter.draw_text(ImVec2(x + advance, y), nf, ch, glyph_color(in, static_cast<float>(i)));
        advance += painter.text_width(nf, ch);
    }
    // After the loop i is one past the last shown character, so the ellipsis continues the
    // colours.
    if (fitted.cut) painter.draw_text(ImVec2(x + advance, y), nf, gui::ELLIPSIS, glyph_color(in, static_cast<float>(i)));

    if (look.name_style == 6 || look.name_style == 200) paint_sparkles(painter, x, y, width, painter.row_height(nf), t);
    return ImVec2(width, base_height);
}

}  // namespace tolvenar::decor
