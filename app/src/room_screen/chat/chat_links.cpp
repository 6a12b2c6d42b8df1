/*
 * Finds web links in chat text, draws the text wrapped with the links clickable, and turns a
 * clicked link into a URL for the browser. `scan_links` cuts the text into plain and link spans
 * that cover it without gaps, and passes each to a callback: one collects them for `find_links`,
 * the other feeds `Flow`, which carries the pen from span to span. Offsets are bytes into the
 * UTF-8 text, and cuts fall between characters. Nothing is cached, so the scan is repeated each
 * time the text is drawn.
 */
#include "room_screen/chat/chat_links.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <array>

#include "i18n/i18n.h"
#include "room_screen/chat/chat_layout.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"

#include <imgui.h>

namespace tolvenar::room_screen::chat {

namespace {

// One character at `at`: its code point (none for an invalid sequence,
// which counts as one byte) and where the next one starts.
struct Decoded {
    char32_t code = 0;
    bool valid = false;
    std::size_t next = 0;
};

// `at` must lie before the end of the text, since U8_NEXT reads a byte without checking first.
Decoded decode_at(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto offset = static_cast<std::int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(bytes, offset, static_cast<std::int32_t>(text.size()), c);
    // ICU reports a malformed sequence as a negative code. The `max` guarantees a step forward of
    // at least one byte, so loops over the text end.
    if (c < 0) return {0, false, std::max<std::size_t>(at + 1, static_cast<std::size_t>(offset))};
    return {static_cast<char32_t>(c), true, static_cast<std::size_t>(offset)};
}

// The start of the character that ends right before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // `end` must be above 0, because U8_PREV steps back before it looks.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto offset = static_cast<std::int32_t>(end);
    UChar32 c = 0;
    U8_PREV(bytes, 0, offset, c);
    (void)c;
    return static_cast<std::size_t>(offset);
}

bool blocks_a_following_link(const Decoded& c) {
    if (!c.valid) return false;
    const char32_t code = c.code;
    if (code == '-' || code == '.' || code == '/' || code == '@' || code == '_') return true;
    if (u_hasBinaryProperty(static_cast<UChar32>(code), UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(static_cast<UChar32>(code));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool ends_a_link(const Decoded& c) {
    if (!c.valid) return false;
    const char32_t code = c.code;
    // The control characters: those below space, then DEL and the range up to 0x9F.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return true;
    if (code == '"' || code == '<' || code == '>' || code == '`') return true;
    return u_hasBinaryProperty(static_cast<UChar32>(code), UCHAR_WHITE_SPACE);
}

// Punctuation that at the end of a link more likely belongs to the sentence. Within the link it
// stays: the dots of "a.com" are untouched.
bool is_trimmed(char32_t code) {
    switch (code) {
    case '!': case '\'': case '*': case ',': case '.': case ':': case ';': case '?':
    case 0x2019: case 0x201D: case 0x2026: case 0x00BB: return true;
    default: return false;
    }
}

// The 0 for other characters tells the caller that this is not a closing bracket.
char opening_partner(char32_t code) {
    switch (code) {
    case ')': return '(';
    case ']': return '[';
    case '}': return '{';
    default: return 0;
    }
}

bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// None of these begins another, so at most one can match at a position and their order does not
// matter.
constexpr std::array<std::string_view, 3> PREFIXES{"https://", "http://", "www."};

// The link that starts at `pos` with a prefix of `prefix_length` bytes:
// its end, or none when the rules refuse it.
std::optional<std::size_t> link_end(std::string_view text, std::size_t pos, std::size_t prefix_length, bool www) {
    // First run as far as the characters allow; the loop after it takes back what belongs to the
    // sentence.
    std::size_t end = pos;
    while (end < text.size()) {
        const Decoded c = decode_at(text, end);
        if (ends_a_link(c)) break;
        end = c.next;
    }
    while (end > pos) {
        const std::size_t last = previous_start(text, end);
        const Decoded c = decode_at(text, last);
        if (c.valid && is_trimmed(c.code)) {
            end = last;
            continue;
        }
        const char open = c.valid ? opening_partner(c.code) : 0;
        if (!open) break;
        const std::string_view candidate = text.substr(pos, end - pos);
        const auto closing = std::count(candidate.begin(), candidate.end(), static_cast<char>(c.code));
        const auto opening = std::count(candidate.begin(), candidate.end(), open);
        if (closing <= opening) break;
        end = last;
    }
    if (end - pos <= prefix_length) return std::nullopt;
    const std::string_view rest = text.substr(pos + prefix_length, end - pos - prefix_length);
    const std::string_view host = rest.substr(0, rest.find_first_of("#/?"));
    if (host.empty()) return std::nullopt;
    if (www && (host.find('.') == std::string_view::npos || host.back() == '.')) return std::nullopt;
    return end;
}

// Hands each span to `emit` in order; allocates nothing, so the frame can
// run it on every row.
template <class Emit>
void scan_links(std::string_view text, Emit&& emit) {
    std::size_t pos = 0, last = 0;
    Decoded before{};  // the character before `pos`; none at the start
    bool at_start = true;
    while (pos < text.size()) {
        const Decoded here = decode_at(text, pos);
        auto advance = [&] {
            before = here;
            at_start = false;
            pos = here.next;
        };
        if (!at_start && blocks_a_following_link(before)) {
            advance();
            continue;
        }
        std::optional<std::size_t> end;
        for (std::string_view prefix : PREFIXES) {
            if (!starts_with_ascii_case(text.substr(pos), prefix)) continue;
            end = link_end(text, pos, prefix.size(), prefix == "www.");
            break;
        }
        // A refused candidate is not skipped whole: the scan goes on with its next character.
        if (!end) {
            advance();
            continue;
        }
        if (pos > last) emit(LinkSpan{LinkSpan::Kind::Plain, last, pos});
        emit(LinkSpan{LinkSpan::Kind::Link, pos, *end});
        // The link's last character precedes what follows.
        before = decode_at(text, previous_start(text, *end));
        at_start = false;
        pos = last = *end;
    }
    if (text.size() > last) emit(LinkSpan{LinkSpan::Kind::Plain, last, text.size()});
}

}  // namespace

std::vector<LinkSpan> find_links(std::string_view text) {
    std::vector<LinkSpan> spans;
    scan_links(text, [&](const LinkSpan& span) { spans.push_back(span); });
    return spans;
}

std::string link_to_browser_url(std::string_view link) {
    // Characters with a meaning in a URL pass unchanged. '%' is among them, so an escape already
    // in the link is not encoded twice.
    constexpr std::string_view KEPT = "-._~:/?#[]@!$&'()*+=%";
    constexpr char HEX[] = "0123456789ABCDEF";
    std::string url;
    url.reserve(link.size() + 8);
    if (starts_with_ascii_case(link, "www.")) url = "https://";
    for (const char ch : link) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        if (alnum || KEPT.find(ch) != std::string_view::npos) {
            url.push_back(ch);
        } else {
            // Escaped byte by byte: "é" is C3 A9 in UTF-8 and becomes "%C3%A9".
            url.push_back('%');
            url.push_back(HEX[byte >> 4]);
            url.push_back(HEX[byte & 15]);
        }
    }
    return url;
}


namespace {

constexpr float CHAT_TEXT_SIZE = 14;
constexpr float CHAT_LINE_HEIGHT = 20;

// Lays the span's text out from the pen, wrapping at the width; for a link
// each piece senses the pointer and a click gives its URL.
struct Flow {
    ImDrawList* draw;
    gui::FontId font;
    ImVec2 origin;
    float width;
    // The pen, relative to `origin`. It is kept between calls of `put`, so a link goes on in the
    // line where the plain text before it stopped.
    float x = 0, y = 0;
    bool wrapped = false;  // the pen is at a line the wrap began
    ImU32 color;
    std::string_view text;
    std::optional<std::string>* clicked;

    void put(const LinkSpan& span) {
        const bool link = span.kind == LinkSpan::Kind::Link;
        const char* s = text.data() + span.begin;
        const char* e = text.data() + span.end;
        // The wrap function takes a factor on the font's loaded size, not a size in pixels.
        const float scale = font.size / font.font->FontSize;
        // Centres the glyphs in the line: a font of 14 in a line of 20 starts 3 lower.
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
            // The first piece has just the rest of the current line. At least 1 is passed, since
            // the pen may already stand at or past the edge.
            const char* cut = font.font->CalcWordWrapPositionA(scale, s, line_end, std::max(1.f, width - x));
            if (cut == s) {
                if (x > 0) {
                    // Nothing fits behind what is already on this line, so the same text is tried
                    // again with a full line.
                    new_line();
                    wrapped = true;
                    continue;
                }
                // Not even one character fits: take one anyway.
                cut = s +
                      std::max<std::size_t>(1, decode_at(std::string_view(s, static_cast<std::size_t>(e - s)), 0).next);
            }
            wrapped = false;
            const ImVec2 size = font.font->CalcTextSizeA(font.size, FLT_MAX, 0, s, cut);
            const ImVec2 at(origin.x + x, origin.y + y + glyph_top);
            draw->AddText(font.font, font.size, at, color, s, cut);
            if (link) {
                // The link's byte offset and the piece number make the id, so neither two links in
                // a text nor two pieces of one link share it.
                ImGui::PushID(reinterpret_cast<const void*>(span.begin));
                const widgets::Response r =
                    widgets::interact(id_of(static_cast<std::uint64_t>(piece)), ImVec2(at.x, origin.y + y),
                                      ImVec2(at.x + size.x, origin.y + y + CHAT_LINE_HEIGHT), widgets::Sense::Click);
                ImGui::PopID();
                const float under = std::round(at.y + font.size + 1) + 0.5f;
                draw->AddLine(ImVec2(at.x, under), ImVec2(at.x + size.x, under), color, 1);
                // Whichever piece was clicked, the URL is that of the whole link, even if it is
                // broken over several lines.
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
            // When the piece reached `line_end` the pen stays put, so the next span follows on the
            // same line, or the typed break is handled at the top of the loop.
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

std::optional<std::string> text_with_links_ui(std::string_view text) {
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
    // Without a loaded font nothing is drawn or clickable, but the text still takes up one line.
    if (flow.font.font) scan_links(text, [&](const LinkSpan& span) { flow.put(span); });
    // `flow.y` is the top of the last line, so one line height is added: "ab\ncd" ends at 20 and
    // takes 40.
    ImGui::Dummy(ImVec2(width, flow.y + CHAT_LINE_HEIGHT));
    return clicked;
}

}  // namespace tolvenar::room_screen::chat
