/*
 * Keeps the caller's notice list and draws it as a bell with a popup. A raised text passes through
 * record_notice and add_notice to the front of the list. In a frame, notices_panel_ui paints the
 * bell and dot from `unread`, then notices_list_ui toggles the popup, draws header and rows, and
 * resets `unread` once the popup has shown. The popup's position hangs on the bell's rectangle,
 * and its id on the bell's id.
 */
#include "widgets/notices.h"

#include "i18n/i18n.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/popup_opener.h"
#include "widgets/test_marks.h"

#include <imgui_internal.h>

#include <algorithm>
#include <vector>

namespace tolvenar::widgets {

namespace {

using theme::theme_color;
namespace slot = theme;

constexpr float POPUP_WIDTH = 320;
constexpr float LIST_MAX_HEIGHT = 360;

// The row's text laid out once for its height and its painting.
WrappedText row_text(const Notice& notice, float width) {
    // The 52 held back are the 44 left of the text, where the icon sits, and 8 at the right: a 320
    // wide row wraps at 268.
    return layout_wrapped_text(notice.text, font_for(gui::Family::Medium, 13), theme_color(slot::Text), width - 52);
}

// The 26 hold the 10 that place the age line under the text and 16 for that line. A text 16 high
// gives 42 and is raised to 48; one 32 high gives 58.
float row_height(const WrappedText& text) { return std::max(text.size.y + 26, 48.f); }

}  // namespace

void add_notice(NoticeList& list, Notice notice) {
    list.entries.push_front(std::move(notice));
    while (list.entries.size() > MAX_NOTICES) list.entries.pop_back();
    // Capped like the list, so notices already dropped from the back are not counted: at 30 the
    // next one gives min(31, 30) = 30.
    list.unread = std::min<std::uint64_t>(list.unread + 1, MAX_NOTICES);
}

ToastKind record_notice(NoticeList& list, const NoticeText& raised, NoticeClock::time_point now) {
    Notice notice{raised.text, now, raised.good ? ICON_GOOD_NOTICE : ICON_WARNING,
                  theme_color(raised.good ? slot::Accent : slot::Warning)};
    add_notice(list, std::move(notice));
    return raised.good ? ToastKind::Notice : ToastKind::Warning;
}

std::string notice_age_text(NoticeClock::time_point created, NoticeClock::time_point now) {
    // Whole seconds, cut rather than rounded; a future creation time counts as 0 instead of going
    // negative.
    const auto seconds = now > created ? std::chrono::duration_cast<std::chrono::seconds>(now - created).count() : 0;
    if (seconds <= 59) return std::string(tr("Just now"));
    if (seconds < 3600) return tr_format("{minutes} min ago", {{"minutes", seconds / 60}});
    // Hours have no upper step: 90000 s reads as 25 h.
    return tr_format("{hours} h ago", {{"hours", seconds / 3600}});
}

void notices_panel_ui(NoticeList& list, ImVec2 bell_min, ImVec2 bell_max, NoticeClock::time_point now) {
    const ImGuiID bell_id = ImGui::GetID("avisos");
    // Seeded with the bell's id, so bells in different id scopes get popups of their own.
    const ImGuiID popup_id = ImHashStr("avisos-lista", 0, bell_id);
    const Response bell = interact(bell_id, bell_min, bell_max, Sense::Click);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Read before notices_list_ui handles the click, so the open look follows the popup's state
    // one frame later.
    const bool open = ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None);
    if (bell.hovered || open) draw->AddRectFilled(bell_min, bell_max, draw_color(theme_color(slot::Surface3)), 10);
    draw_text_centred(draw, font_for(gui::Family::Icons, 18), bell.centre(),
                      theme_color(bell.hovered || open ? slot::Text : slot::Text2), ICON_BELL);
    if (list.unread > 0) {
        const ImVec2 dot(bell.centre().x + 6, bell.centre().y - 6);
        // The larger circle in the surface colour leaves a rim 1 wide that sets the dot off from
        // the glyph.
        draw->AddCircleFilled(dot, 4.5f, draw_color(theme_color(slot::Surface)), 16);
        draw->AddCircleFilled(dot, 3.5f, draw_color(theme_color(slot::Accent)), 16);
    }
    pointing_hand(bell);
    hover_text(bell, tr("Notices"));
    notices_list_ui(list, bell, popup_id, now);
}

bool notices_list_ui(NoticeList& list, const Response& bell, ImGuiID popup_id, NoticeClock::time_point now) {
    // Must come before BeginPopupEx, so that a popup opened by this click is drawn in the same
    // frame.
    toggle_popup(bell, popup_id);
    ImGui::SetNextWindowPos(ImVec2(bell.min.x, bell.max.y + 8));
    const float padding = ImGui::GetStyle().WindowPadding.x;
    // Equal lower and upper widths pin the window; both paddings are added so the content keeps
    // the full 320. The height stays free.
    ImGui::SetNextWindowSizeConstraints(ImVec2(POPUP_WIDTH + 2 * padding, 0), ImVec2(POPUP_WIDTH + 2 * padding, FLT_MAX));
    const bool shown = ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                                         ImGuiWindowFlags_NoSavedSettings);
    // Only noted here and carried out after the popup has ended, so header and rows of one frame
    // show the same list.
    bool clear = false;
    if (shown) {
        mark_area("avisos", std::to_string(list.entries.size()), ImGui::GetWindowPos(),
                  ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(), ImGui::GetWindowPos().y + ImGui::GetWindowHeight()));
        clear = notices_header_ui(list);
        ImGui::GetCurrentWindow()->DC.CursorPos.y += 4;
        if (list.entries.empty()) {
            ImGui::Dummy(ImVec2(POPUP_WIDTH, 12));
            const gui::FontId font = font_for(gui::Family::Proportional, 13);
            const std::string_view empty = tr("Nothing new. Invitations and missed calls show up here.");
            const ImVec2 at = ImGui::GetCurrentWindow()->DC.CursorPos;
            draw_text(ImGui::GetWindowDrawList(), font, at, theme_color(slot::Text3), empty, POPUP_WIDTH);
            ImGui::Dummy(ImVec2(POPUP_WIDTH, text_size(font, empty, POPUP_WIDTH).y + 12));
        } else {
            float total = 0;
            for (const Notice& notice : list.entries) total += row_height(row_text(notice, POPUP_WIDTH));
            // Up to 360 the area fits its rows exactly; beyond that the child window scrolls.
            const float height = std::min(total, LIST_MAX_HEIGHT);
            // EndChild is due whatever BeginChild answers, unlike EndPopup, which belongs only to
            // a popup that was shown.
            if (ImGui::BeginChild("filas", ImVec2(POPUP_WIDTH, height), false)) notice_rows_ui(list, now);
            ImGui::EndChild();
        }
        ImGui::EndPopup();
    }
    // Runs with the popup closed too: the next press of the bell needs the closed state as much as
    // the open one.
    remember_popup(popup_id);
    // Repeated in each frame the popup shows, so a notice arriving meanwhile is counted as seen.
    if (shown) list.unread = 0;
    if (clear) {
        list.entries.clear();
        list.unread = 0;
    }
    return shown;
}

bool notices_header_ui(const NoticeList& list) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    const float row = 28;
    const gui::FontId font = font_for(gui::Family::Semibold, 14);
    const ImVec2 size = text_size(font, tr("Notices"));
    draw_text(ImGui::GetWindowDrawList(), font, ImVec2(at.x + 4, std::round(at.y + (row - size.y) / 2)),
              theme_color(slot::Text), tr("Notices"));
    bool clear = false;
    if (!list.entries.empty()) {
        TextButton button;
        button.text = std::string(tr("Clear"));
        button.kind = 2;
        button.height = 28;
        button.font_size = 14;
        button.corner_radius = 10;
        const float width = text_size(font_for(gui::Family::Semibold, 14), button.text).x +
                            text_button_padding(button.height);
        // The button's width is worked out beforehand because its left edge follows from the right
        // end of the header.
        ImGui::SetCursorScreenPos(ImVec2(at.x + POPUP_WIDTH - width, at.y));
        clear = text_button(button).clicked;
    }
    // Back to the start to reserve the whole row, so the header takes the same 28 with or without
    // the button.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(POPUP_WIDTH, row));
    return clear;
}

void notice_rows_ui(const NoticeList& list, NoticeClock::time_point now) {
    // Without spacing the rows add up to the sum of row_height that sized the scrolling area.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const float width = ImGui::GetContentRegionAvail().x;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    std::size_t index = 0;
    for (const Notice& notice : list.entries) {
        const WrappedText text = row_text(notice, width);
        const float height = row_height(text);
        // The id is the position, not the notice: a new entry at the front shifts the ids of the
        // others.
        const ImGuiID id = ImGui::GetCurrentWindow()->GetID(static_cast<int>(index++));
        const Response r = allocate(id, ImVec2(width, height), Sense::Hover);
        // A row scrolled out of view has already taken its space, so skipping its painting leaves
        // the layout intact.
        if (!r.visible) continue;
        if (r.hovered) draw->AddRectFilled(r.min, r.max, draw_color(theme_color(slot::Surface2)), 10);
        const ImVec2 icon(r.min.x + 20, r.min.y + 22);
        draw->AddCircleFilled(icon, 14, draw_color(theme::scaled(notice.colour, 0.14f)), 32);
        draw_text_centred(draw, font_for(gui::Family::Icons, 15), icon, notice.colour, notice.glyph);
        text.paint(draw, ImVec2(r.min.x + 44, r.min.y + 7));
        draw_text(draw, font_for(gui::Family::Proportional, 11.5f), ImVec2(r.min.x + 44, r.min.y + 10 + text.size.y),
                  theme_color(slot::Text3), notice_age_text(notice.created, now));
    }
    ImGui::PopStyleVar();
}

}  // namespace tolvenar::widgets
