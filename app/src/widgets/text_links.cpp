#include "widgets/text_links.h"

#include <algorithm>
#include <cmath>

#include "i18n/i18n.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"

#include <imgui.h>

namespace tolvenar::widgets {

namespace {

constexpr float CHAT_TEXT_SIZE = 14;
constexpr float CHAT_LINE_HEIGHT = 20;

// Whether the toolkit's wrap, asked for the rest of a line that already
// holds text, cut the piece inside its first word: it knows nothing of what
// stands before the piece, so it cuts where a word that would fit on a line
// of its own stops fitting.
bool cuts_first_word(const char* s, const char* cut, const char* line_end) {
    if (cut >= line_end || *cut == ' ') return false;
    if (std::find(s, cut, ' ') != cut) return false;
    const char before = *(cut - 1);
    return before != '.' && before != ',' && before != ';' && before != '!' && before != '?' && before != '"';
}

// Lays the span's text out from the pen, wrapping at the width; for a link
// each piece senses the pointer and a click gives its URL.
struct Flow {
    ImDrawList* draw;
    gui::FontId font;
    ImVec2 origin;
    float width;
    float x = 0, y = 0;
    bool wrapped = false;  // the pen is at a line the wrap began
    ImU32 color;
    std::string_view text;
    std::optional<std::string>* clicked;

    void put(const LinkSpan& span) {
        const bool link = span.kind == LinkSpan::Kind::Link;
        const char* s = text.data() + span.begin;
        const char* e = text.data() + span.end;
        const float scale = font.size / font.font->FontSize;
        const float glyph_top = (CHAT_LINE_HEIGHT - font.size) / 2;
        int piece = 0;
        bool hovered = false;
        while (s < e) {
            // A line the wrap began drops the blanks it was cut at.
            if (wrapped)
                while (s < e && *s == ' ') ++s;
            if (s == e) break;
            // A line break the sender typed starts a line; the wrap and the
            // drawing see one line at a time, so the height counts it.
            if (*s == '\n') {
                new_line();
                ++s;
                continue;
            }
            const char* line_end = std::find(s, e, '\n');
            const char* cut = font.font->CalcWordWrapPositionA(scale, s, line_end, std::max(1.f, width - x));
            // Such a word goes whole to the next line.
            if (cut == s || (x > 0 && cuts_first_word(s, cut, line_end))) {
                if (x > 0) {
                    new_line();
                    wrapped = true;
                    continue;
                }
                // Not even one character fits: take one anyway.
                cut = s +
                      std::max<std::size_t>(1, next_character(std::string_view(s, static_cast<std::size_t>(e - s)), 0));
            }
            wrapped = false;
            const ImVec2 size = font.font->CalcTextSizeA(font.size, FLT_MAX, 0, s, cut);
            const ImVec2 at(origin.x + x, origin.y + y + glyph_top);
            draw->AddText(font.font, font.size, at, color, s, cut);
            if (link) {
                ImGui::PushID(reinterpret_cast<const void*>(span.begin));
                const widgets::Response r =
                    widgets::interact(ImGui::GetID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(piece))), ImVec2(at.x, origin.y + y),
                                      ImVec2(at.x + size.x, origin.y + y + CHAT_LINE_HEIGHT), widgets::Sense::Click);
                ImGui::PopID();
                const float under = std::round(at.y + font.size + 1) + 0.5f;
                draw->AddLine(ImVec2(at.x, under), ImVec2(at.x + size.x, under), color, 1);
                if (r.clicked) *clicked = link_to_browser_url(text.substr(span.begin, span.end - span.begin));
                if (r.hovered && !hovered) {
                    hovered = true;
                    widgets::pointing_hand(r);
                    widgets::hover_text(r, tr("Open in your browser"));
                }
            }
            x += size.x;
            ++piece;
            s = cut;
            if (s < line_end) {  // the wrap cut the line here
                new_line();
                wrapped = true;
            }
        }
    }

    void new_line() {
        x = 0;
        y += CHAT_LINE_HEIGHT;
    }
};

}  // namespace

namespace {

template <class Spans>
std::optional<std::string> flow_text_ui(std::string_view text, Spans&& each_span) {
    std::optional<std::string> clicked;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = std::max(1.f, ImGui::GetContentRegionAvail().x);
    Flow flow{.draw = ImGui::GetWindowDrawList(),
              .font = widgets::font_for(gui::Family::Proportional, CHAT_TEXT_SIZE),
              .origin = origin,
              .width = width,
              .color = widgets::draw_color(theme::theme_color(theme::Text)),
              .text = text,
              .clicked = &clicked};
    if (flow.font.font) each_span([&](const LinkSpan& span) { flow.put(span); });
    ImGui::Dummy(ImVec2(width, flow.y + CHAT_LINE_HEIGHT));
    return clicked;
}

}  // namespace

std::optional<std::string> text_with_links_ui(std::string_view text) {
    return flow_text_ui(text, [&](auto&& put) { scan_links(text, put); });
}

std::optional<std::string> text_with_links_ui(std::string_view text, std::span<const LinkSpan> spans) {
    return flow_text_ui(text, [&](auto&& put) {
        for (const LinkSpan& span : spans)
            if (span.begin <= span.end && span.end <= text.size()) put(span);
    });
}

}  // namespace tolvenar::widgets
