/*
 * Fits a file name into a given width, words a file size, and draws both beside the file glyph.
 * The heading measures the glyph to learn how much room the name has, then hands shorten_file_name
 * a function that measures in the name's font. Width measure and language come in as arguments, so
 * the two text functions need no GUI frame. The row is painted straight into the draw list and
 * then reserved as one item.
 */
#include "room_screen/chat/file_heading.h"

#include "room_screen/chat/chat_icons.h"
#include "room_screen/chat/chat_layout.h"
#include "room_screen/screen_records.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"

#include <imgui.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace tolvenar::room_screen::chat {

namespace {

constexpr std::string_view ELLIPSIS = "…";

// The prefix without the white space at its end.
std::string_view trim_end(std::string_view text) {
    // U8_PREV moves `end` back to the start of the last character, so whole characters are
    // dropped. A malformed sequence gives a negative value, which stops the loop and is kept.
    while (!text.empty()) {
        auto end = static_cast<std::int32_t>(text.size());
        UChar32 c = 0;
        U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, end, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        text = text.substr(0, static_cast<std::size_t>(end));
    }
    return text;
}

// Clearing keeps the buffer's capacity. Neither part may point into `out`, as it is emptied before
// they are appended.
void compose(std::string& out, std::string_view prefix, std::string_view tail) {
    out.clear();
    out.append(prefix).append(ELLIPSIS).append(tail);
}

}  // namespace

void shorten_file_name(std::string_view name, float width, const MeasureText& measure, std::string& out) {
    if (measure(name) <= width) {
        out.assign(name);
        return;
    }
    const std::size_t n = utf8_char_count(name);
    const std::size_t dot = name.rfind('.');
    // The tail is the extension with its dot and three characters before it: ".zip" gives 4 + 3 =
    // 7, so "holiday-photos-2024-summer.zip" keeps "mer.zip". It is capped at 20, and a name
    // without a dot keeps 6.
    const std::size_t tail_chars =
        dot == std::string_view::npos ? 6 : std::min<std::size_t>(utf8_char_count(name.substr(dot)) + 3, 20);
    // A short name can have fewer characters than the tail asks for: ".bashrc" wants 10 and has 7,
    // so all of it becomes the tail.
    const std::string_view tail = name.substr(utf8_char_offset(name, n - std::min(tail_chars, n)));
    std::size_t kept = 0;
    if (tail_chars < n) {
        std::size_t lo = 0, hi = n - tail_chars;
        while (lo < hi) {
            // Rounded up, so that `lo = mid` still advances when only two counts are left;
            // rounding down would loop forever. A prefix of 0 is never measured: it is the result
            // even when the ellipsis and tail alone are too wide.
            const std::size_t mid = (lo + hi + 1) / 2;
            compose(out, name.substr(0, utf8_char_offset(name, mid)), tail);
            if (measure(out) <= width) lo = mid;
            else hi = mid - 1;
        }
        kept = lo;
    }
    // Composed again because `out` holds the last length tried, which need not be the one that
    // fitted.
    compose(out, trim_end(name.substr(0, utf8_char_offset(name, kept))), tail);
}

std::string file_size_text(std::uint64_t size, Language language) {
    char text[32];
    if (size < 1024) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(size));
    } else if (size < 1024 * 1024) {
        // Whole kilobytes rounded half away from zero (1536 bytes read 2 KB),
        // in integers, as printf would round a tie to even.
        std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>((size + 512) / 1024));
    } else {
        constexpr std::uint64_t MB = 1024 * 1024;
        // Whole megabytes and remainder are scaled apart so that large sizes do not overflow.
        // 5500000 bytes give 50 tenths plus (257120 * 10 + 524288) / 1048576 = 2, so 52 tenths or
        // "5.2 MB". A remainder that rounds to 10 tenths carries into the megabytes.
        const std::uint64_t tenths = size / MB * 10 + (size % MB * 10 + MB / 2) / MB;
        std::snprintf(text, sizeof text, "%llu.%llu MB", static_cast<unsigned long long>(tenths / 10),
                      static_cast<unsigned long long>(tenths % 10));
    }
    std::string written(text);
    if (language != Language::En)
        for (char& c : written)
            if (c == '.') c = ',';
    return written;
}

void file_card_heading_ui(const ChatFile& file) {
    const gui::FontId icon = widgets::font_for(gui::Family::Icons, 26);
    const gui::FontId name_font = widgets::font_for(gui::Family::Medium, 14);
    const gui::FontId size_font = widgets::font_for(gui::Family::Proportional, 12);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float full = ImGui::GetContentRegionAvail().x;
    const ImVec2 glyph = widgets::text_size(icon, ICON_FILE);
    const float column = std::max(0.f, full - glyph.x - ImGui::GetStyle().ItemSpacing.x);
    static thread_local std::string shown;  // its buffer is kept between frames
    shorten_file_name(
        file.file_name, column, [&](std::string_view text) { return widgets::text_size(name_font, text).x; }, shown);
    const std::string size = file_size_text(file.size, i18n::current_language());
    // Measured on a fixed sample, so the row's height does not depend on the file name.
    const float name_h = widgets::text_size(name_font, "Ag").y, size_h = widgets::text_size(size_font, "Ag").y;
    const float height = std::max(glyph.y, name_h + 2 + size_h);
    widgets::draw_text(draw, icon, ImVec2(at.x, at.y + (height - glyph.y) / 2), theme::theme_color(theme::Text2),
                       ICON_FILE);
    const float x = at.x + glyph.x + ImGui::GetStyle().ItemSpacing.x;
    const float top = at.y + (height - name_h - 2 - size_h) / 2;
    widgets::draw_text(draw, name_font, ImVec2(x, top), theme::theme_color(theme::Text), shown);
    widgets::draw_text(draw, size_font, ImVec2(x, top + name_h + 2), theme::theme_color(theme::Text3), size);
    // Nothing drawn above moved the cursor; this one item takes up the whole row.
    ImGui::Dummy(ImVec2(full, height));
}

}  // namespace tolvenar::room_screen::chat
