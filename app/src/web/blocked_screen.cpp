/*
 * Decides whether a ban still holds, writes its date and draws the card that announces it. The
 * card's height is known only once the button has been placed, so blocked_screen_ui draws the
 * content first on an upper draw-list channel and the card's background afterwards on the lower
 * one. The small helpers move the cursor down from a fixed left edge, with ImGui's own item
 * spacing set to zero. A click is only returned to the caller, and what was drawn is kept per
 * thread for last_drawn_blocked.
 */
#include "web/blocked_screen.h"

#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "theme/theme_style.h"
#include "widgets/buttons.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace tolvenar::web_screens {

namespace {

using theme::theme_color;
using widgets::font_for;

constexpr float CARD_MARGIN = 18;
constexpr float CARD_RADIUS = 28;
constexpr float CONTENT_WIDTH = 420;
constexpr const char* ICON_BLOCKED = icons::PROHIBIT;  // prohibit: this device is blocked

thread_local DrawnBlocked t_blocked;

// The Dummy makes ImGui count the area as content; moving the cursor alone would not. Afterwards
// the cursor is back at the window's line start, which is why the helpers take `left` each time.
void skip_past(float left, float top, float width, float height) {
    ImGui::SetCursorScreenPos(ImVec2(left, top));
    ImGui::Dummy(ImVec2(width, height));
}

void gap(float left, float height) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    skip_past(left, at.y, 0, height);
}

// The height is measured with the same wrap width as the drawing, so a long reason pushes down
// whatever follows it.
void line(float left, std::string_view text, gui::Family family, float size, theme::Slot colour, float width) {
    const ImVec2 at(left, ImGui::GetCursorScreenPos().y);
    const gui::FontId font = font_for(family, size);
    const ImVec2 extent = widgets::text_size(font, text, width);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, at, theme_color(colour), text, width);
    skip_past(left, at.y, width, extent.y);
}

}  // namespace

bool sanction_in_force(const documents::Sanction& sanction, task::WallTime now) {
    if (sanction.until == 0) return true;
    const auto since_epoch = now.time_since_epoch();
    // A negative time would turn into a huge unsigned number below and end the ban, so it is
    // caught first.
    if (since_epoch < task::WallTime::duration::zero()) return true;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // The end itself is outside the ban: with `until` 1000, second 999 is still blocked and second
    // 1000 is not.
    return static_cast<std::uint64_t>(seconds) < sanction.until;
}

std::string restriction_date_text(std::int64_t unix_seconds) {
    if (unix_seconds < 0) return {};
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    // Where time_t is narrower than 64 bits, a value that does not survive the conversion gives no
    // date instead of a wrong one.
    if (static_cast<std::int64_t>(t) != unix_seconds) return {};
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return {};
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%d/%m/%Y", &local);
    // A year past 9999 still writes, but no calendar date of the program's.
    if (n == 0 || local.tm_year + 1900 > 9999) return {};
    return std::string(text, n);
}

BlockedScreenOutcome blocked_screen_ui(const BlockedScreenInputs& in) {
    t_blocked = {};
    BlockedScreenOutcome out;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 area = ImGui::GetContentRegionAvail();
    // Positions are rounded to 1/32: a height of 601 gives 120.2, which becomes 120.1875.
    const float top = std::round(std::max(area.y * 0.2f, 24.f) * 32) / 32;
    // In an area 400 wide the content gets 400 - 36 - 24 = 340 and the card 376, which leaves 12
    // on either side. The floor of 1 keeps the wrap width positive in a tiny window.
    const float width = std::max(std::min(CONTENT_WIDTH, area.x - 2 * CARD_MARGIN - 24), 1.f);
    const float card_width = width + 2 * CARD_MARGIN;
    const ImVec2 card_min(std::round((origin.x + (area.x - card_width) / 2) * 32) / 32, origin.y + top);
    const float left = card_min.x + CARD_MARGIN;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    skip_past(left, card_min.y, 0, CARD_MARGIN);

    line(left, ICON_BLOCKED, gui::Family::Icons, 34, theme::Danger, width);
    const std::string title(tr("This device is blocked"));
    line(left, title, gui::Family::Heading, 22, theme::Text, width);
    std::string until_line;
    if (in.until != 0) {
        // Clamped first, since a larger unsigned value would come out negative from the cast.
        const auto until = static_cast<std::int64_t>(std::min<std::uint64_t>(in.until, INT64_MAX));
        until_line = tr_format("You can't use Tolvenar until {date}.", {{"date", restriction_date_text(until)}});
    } else {
        until_line = std::string(tr("You can't use Tolvenar on this device anymore."));
    }
    line(left, until_line, gui::Family::Proportional, 14, theme::Text2, width);
    widgets::mark_item("bloqueo-texto", until_line);
    if (!in.reason.empty()) {
        gap(left, 4);
        line(left, tr("Reason"), gui::Family::Proportional, 12, theme::Text3, width);
        line(left, in.reason, gui::Family::Proportional, 14, theme::Text, width);
        t_blocked.reason_shown = true;
    }
    gap(left, 8);
    line(left, tr("If you think it's a mistake, write to us."), gui::Family::Proportional, 13, theme::Text3, width);
    // The button is placed at the cursor, which the last line left at the window's start and not
    // at the card's text edge.
    ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
    widgets::TextButton write;
    write.text = std::string(tr("Write to us"));
    ImGui::PushID("escribenos");
    const widgets::Response pressed = widgets::text_button(write);
    widgets::mark_button("escribenos", write, pressed);
    ImGui::PopID();
    out.write_to_us = pressed.clicked;
    ImGui::PopStyleVar();

    // The button is the last thing in the card, so its lower edge sets the card's height.
    const float bottom = pressed.max.y + CARD_MARGIN;
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(card_min, ImVec2(card_min.x + card_width, bottom), widgets::draw_color(theme::Surface),
                        CARD_RADIUS);
    draw->AddRect(card_min, ImVec2(card_min.x + card_width, bottom), widgets::draw_color(theme::Line), CARD_RADIUS, 0,
                  1);
    draw->ChannelsMerge();
    // Claims the whole card plus a margin below it as one item, so the window's content size
    // covers the background too, which was painted without one.
    skip_past(card_min.x, card_min.y, card_width, bottom - card_min.y + CARD_MARGIN);

    t_blocked.title = title;
    t_blocked.line = until_line;
    // Lets a test tell a screen drawn in this frame from one left over from an earlier frame.
    t_blocked.frame = ImGui::GetFrameCount();
    return out;
}

const DrawnBlocked& last_drawn_blocked() { return t_blocked; }

}  // namespace tolvenar::web_screens
