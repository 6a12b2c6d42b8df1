/*
 * Cuts one row of UTF-8 text to a width: text() asks fit_text for the prefix that fits, then draws
 * the ellipsis as a separate piece right after it.
 */
#include "gui/painter.h"

namespace tolvenar::gui {

std::size_t utf8_char_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text counts as one byte, so loops stepping by this
    // length still advance.
    if (at + length > text.size()) return 1;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 1;
    return length;
}

FittedText fit_text(const Painter& painter, TextFont font, std::string_view text, float max_width) {
    if (painter.text_width(font, text) <= max_width) return {text, false};
    const float room = max_width - painter.text_width(font, ELLIPSIS);
    // With 5.5 per character and a max_width of 20, "abcdef" leaves 14.5: "ab" (11) stays, "abc"
    // (16.5) stops the loop.
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + utf8_char_length(text, end);
        if (painter.text_width(font, text.substr(0, next)) > room) break;
        end = next;
    }
    return {text.substr(0, end), true};
}

float Painter::text(ImVec2 at, TextFont font, std::string_view text, Rgba color, float max_width) {
    const FittedText fitted = fit_text(*this, font, text, max_width);
    draw_text(at, font, fitted.shown, color);
    float width = text_width(font, fitted.shown);
    if (fitted.cut) {
        draw_text(ImVec2(at.x + width, at.y), font, ELLIPSIS, color);
        width += text_width(font, ELLIPSIS);
    }
    return width;
}

}  // namespace tolvenar::gui
