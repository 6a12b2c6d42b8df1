/*
 * Draws the pieces a report window is put together from, and keeps no state of its own between
 * frames. The chosen reason, the details and the clicks live with the caller and are changed
 * through references; the body's last height lives in ImGui's storage for the parent window. The
 * card and the body each come as a begin and end pair, which must be called in that order within
 * the same window. Sending is left to the caller, who reads the click flags after the row is
 * drawn.
 */
#include "room_screen/dialogs/report_parts.h"

#include "i18n/i18n.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/dialogs/report_records.h"
#include "room_screen/people_icons.h"
#include "text/text_rules.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace tolvenar::room_screen::dialogs {

namespace {

using theme::theme_color;


// A reason is stored as its index here, so the order is part of the data and REASON_MARKS must
// follow it. The texts are looked up with tr() when drawn.
constexpr std::array<const char*, REPORT_REASON_COUNT> REASONS = {
    "Harassment or insults", "Hate",    "Sexual content", "Violence or threats",          "Puts a minor at risk",
    "Spam",                  "Scam",    "Pretends to be someone else", "Something else"};
// The rows' names for the tests that drive a copy of the program.
constexpr std::array<const char*, REPORT_REASON_COUNT> REASON_MARKS = {
    "motivo-0", "motivo-1", "motivo-2", "motivo-3", "motivo-4", "motivo-5", "motivo-6", "motivo-7", "motivo-8"};

bool report_reason_row(std::size_t index, bool selected) {
    const float width = ImGui::GetContentRegionAvail().x;
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 14);
    const std::string_view label = tr(REASONS[index]);
    const float height = std::max(30.f, widgets::text_size(font, label, width - 42).y + 12);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The rows share the name "motivo"; the pushed index gives each its own id, without which
    // ImGui would take them for one item.
    ImGui::PushID(static_cast<int>(index));
    const widgets::Response row = widgets::allocate(ImGui::GetID("motivo"), ImVec2(width, height), widgets::Sense::Click);
    ImGui::PopID();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Painted before the ring and the label, which would otherwise be covered.
    if (row.hovered)
        draw->AddRectFilled(row.min, row.max, widgets::draw_color(theme_color(theme::Surface2)), 6);
    const ImVec2 centre(at.x + 16, at.y + height / 2);
    const theme::Rgba ring = selected ? theme_color(theme::Accent) : theme_color(theme::Text3);
    draw->AddCircle(centre, 7, widgets::draw_color(ring), 24, 2);
    if (selected) draw->AddCircleFilled(centre, 3.5f, widgets::draw_color(ring), 16);
    const ImVec2 size = widgets::text_size(font, label, width - 42);
    widgets::draw_text(draw, font, ImVec2(at.x + 34, at.y + (height - size.y) / 2), theme_color(theme::Text), label,
                       width - 42);
    widgets::pointing_hand(row);
    widgets::mark_area(REASON_MARKS[index], label, row.min, row.max);
    return row.clicked;
}

// Keeps the details at 300 characters while they are typed.
int limit_details(ImGuiInputTextCallbackData* data) {
    // ImGui has outgrown the string's buffer. Resizing may move it, so Buf must be pointed at the
    // new place before returning.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        const std::string_view typed(data->Buf, static_cast<std::size_t>(data->BufTextLen));
        // The limit is in characters but DeleteChars works in bytes. With 301 characters of two
        // bytes each, 602 bytes are typed, 600 are kept, and 2 are deleted from position 600.
        if (text::count_chars(typed) > REPORT_DETAILS_CHARS) {
            const std::size_t keep = text::cut_chars(typed, REPORT_DETAILS_CHARS).size();
            data->DeleteChars(static_cast<int>(keep), data->BufTextLen - static_cast<int>(keep));
        }
    }
    return 0;
}

}  // namespace

void report_reasons_ui(std::uint8_t& reason) {
    wrapped_text(tr("What's wrong?"), gui::Family::Medium, 13, theme_color(theme::Text2));
    space(4);
    // The click takes effect for the rows after it at once, while the rows already drawn show the
    // change a frame later. A value of 9 or more marks no row.
    for (std::size_t i = 0; i < REASONS.size(); ++i)
        if (report_reason_row(i, reason == i)) reason = static_cast<std::uint8_t>(i);
}

void report_details_field(std::string& details) {
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 10));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, widgets::draw_color(theme_color(theme::Field)));
    ImGui::PushFont(widgets::font_for(gui::Family::Proportional, 14).font);
    // Painted 12 and 10 inside the field, the same as the frame padding, so the hint sits where
    // typed text will begin.
    const std::string hint(tr("Anything else we should know? (optional)"));
    // The size passed includes the closing zero, hence capacity plus one. When the text needs
    // more, limit_details enlarges the string.
    ImGui::InputTextMultiline("##detalle", details.data(), details.capacity() + 1, ImVec2(width, 84),
                              ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit, limit_details,
                              &details);
    // The toolkit's multi-line field shows no hint of its own.
    if (details.empty() && !ImGui::IsItemActive())
        widgets::draw_text(ImGui::GetWindowDrawList(), widgets::font_for(gui::Family::Proportional, 14),
                           ImVec2(ImGui::GetItemRectMin().x + 12, ImGui::GetItemRectMin().y + 10),
                           theme_color(theme::Text3), hint);
    widgets::mark_item("denuncia-detalle", details);
    ImGui::PopFont();
    ImGui::PopStyleColor();
    // Takes back both the padding and the rounding; the count must follow the pushes above.
    ImGui::PopStyleVar(2);
    // The callback acts only on edits, so text that was already too long when it came in is cut
    // here.
    details = text::cut_chars(details, REPORT_DETAILS_CHARS);
}

// The background's height is known only once the content is drawn. The content therefore goes into
// channel 1, and end_report_card later paints the background into channel 0. ImGui cannot nest
// such splits in one draw list, so cards must not be nested, and each begin needs its end.
ReportCard begin_report_card() {
    ReportCard card{ImGui::GetCursorScreenPos(), ImGui::GetContentRegionAvail().x};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(card.at.x + 12, card.at.y + 12));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(card.width - 24);
    // An empty item of the full inner width, so the group is never narrower than the card less its
    // 12 on each side.
    ImGui::Dummy(ImVec2(card.width - 24, 0));
    return card;
}

void end_report_card(const ReportCard& card) {
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Right after EndGroup the last item is the whole group, so its lower edge plus the margin of
    // 12 is the card's bottom. An item drawn in between would give a wrong height.
    const float bottom = ImGui::GetItemRectMax().y + 12;
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(card.at, ImVec2(card.at.x + card.width, bottom),
                        widgets::draw_color(theme_color(theme::Surface)), 10);
    draw->AddRect(card.at, ImVec2(card.at.x + card.width, bottom), widgets::draw_color(theme_color(theme::Line)), 10, 0,
                  1);
    // Merging puts channel 0 beneath channel 1, so fill and border end up behind the content.
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(card.at.x, bottom));
    ImGui::Dummy(ImVec2(card.width, 0));
}

// With a limit of 400, the first frame is 400 high as no height is known yet. Content of 250 then
// shrinks the body to 250, while content of 600 keeps it at 400 and scrolls. The key hangs on the
// window's id stack, so the end call must run under the same ids, and two bodies in one scope
// would share a height.
void begin_report_body(const char* id, float width, float limit) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const float known = storage->GetFloat(ImGui::GetID("altura-cuerpo"), limit);
    ImGui::BeginChild(id, ImVec2(width, std::min(known, limit)), false, ImGuiWindowFlags_NoBackground);
}

void end_report_body(gui::GuiContext& context) {
    // Read before EndChild, while the cursor is still the child's. The position includes the
    // scroll offset, so it gives the full content height however far the body is scrolled.
    const float content = ImGui::GetCursorPosY();
    ImGui::EndChild();
    // The parent's storage, where begin_report_body read it.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID height_id = ImGui::GetID("altura-cuerpo");
    // The fallback of -1 makes the first frame count as a change. Differences up to half a pixel
    // are ignored, so rounding does not ask for frames without end.
    if (std::abs(content - storage->GetFloat(height_id, -1)) > 0.5f) {
        storage->SetFloat(height_id, content);
        widgets::request_repaint_after(context, std::chrono::nanoseconds(0));
    }
}

// The flags are only ever set, not cleared, so the caller passes a fresh struct for each frame.
// The prefix keeps the buttons of different windows apart.
void report_buttons_row(std::string_view prefix, bool send_enabled, bool sending, ReportButtonClicks& clicks) {
    widgets::TextButton send;
    send.text = std::string(sending ? tr("Sending…") : tr("Send report"));
    send.icon = ICON_REPORT;
    send.height = 38;
    send.kind = 3;
    send.busy = sending;
    // Disabled while sending whatever the caller says, so that one report is not sent twice.
    // "Cancel" below stays usable meanwhile.
    send.enabled = send_enabled && !sending;
    const std::string prefix_text(prefix);
    if (dialog_button(prefix_text + "-enviar", send)) clicks.send = true;
    ImGui::SameLine(0, 8);
    widgets::TextButton cancel;
    cancel.text = std::string(tr("Cancel"));
    cancel.height = 38;
    cancel.kind = 2;
    if (dialog_button(prefix_text + "-cancelar", cancel)) clicks.close = true;
}

}  // namespace tolvenar::room_screen::dialogs
