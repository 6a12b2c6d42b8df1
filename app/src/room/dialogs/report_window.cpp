// The report window: what is reported, the nine reasons, the user's own
// words and the send. A window that is sending ignores close requests
// until the outcome arrives.
#include "i18n/i18n.h"
#include "room/dialogs/dialog_frame.h"
#include "room/dialogs/dialog_parts.h"
#include "room/dialogs/report.h"
#include "room/shared_operations.h"
#include "text/text_rules.h"
#include "theme/theme_colors.h"
#include "util/page_links.h"
#include "widgets/form_controls.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace tolvenar::room {

web::AbuseReport build_abuse_report(const RoomScreenState& state, const PendingReport& report);
void request_report_capture(RoomScreenState& state);

namespace dialogs {

namespace {

using theme::theme_color;

constexpr const char* ICON_FLAG = "\xef\x80\xa4";
// While a capture is awaited the window redraws at this interval, so its time limit is noticed
// without input, about 250 ms late at most.
constexpr auto CAPTURE_POLL = std::chrono::milliseconds(250);

// A label's position is the number kept in report.reason, so a new order changes what a chosen
// number means. The texts go through tr when drawn.
constexpr std::array<const char*, 9> REASONS = {
    "Harassment or insults", "Hate",    "Sexual content", "Violence or threats",          "Puts a minor at risk",
    "Spam",                  "Scam",    "Pretends to be someone else", "Something else"};

// The frame's requests from the body.
struct ReportRequests {
    bool capture = false;
    bool send = false;
    bool close = false;
};

// A picture fitted into width × 180, never enlarged.
void report_image_preview(const gui::Texture& texture) {
    const float box_width = std::min(ImGui::GetContentRegionAvail().x, 420.f);
    const float w = static_cast<float>(texture.width()), h = static_cast<float>(texture.height());
    if (w <= 0 || h <= 0) return;
    // An 800 × 600 picture in a box 420 wide has the ratios 0.525, 0.3 and 1, so it is drawn at
    // 240 × 180; one of 100 × 50 keeps its size.
    const float scale = std::min({box_width / w, 180.f / h, 1.f});
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size(std::floor(w * scale), std::floor(h * scale));
    ImGui::GetWindowDrawList()->AddImageRounded(texture.id(), at, ImVec2(at.x + size.x, at.y + size.y), ImVec2(0, 0),
                                                ImVec2(1, 1), IM_COL32_WHITE, 6);
    // The draw list just paints; this claims the space, so that what follows goes below and the
    // card's group measures it.
    ImGui::Dummy(size);
}

void report_capturing_line() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    widgets::paint_spinner(ImGui::GetWindowDrawList(), ImVec2(at.x + 8, at.y + 9), theme_color(theme::Text2), 8);
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 13);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(at.x + 24, at.y + 1), theme_color(theme::Text2),
                       tr("Capturing their screen…"));
    ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 18));
}

// The pointer leads into state.chat, so use it within the frame and do not keep it. Null covers
// both an item that is gone and one without a picture.
const gui::Texture* chat_picture_texture(const RoomScreenState& state, std::uint64_t id) {
    for (const ChatItem& item : state.chat)
        if (const auto* image = std::get_if<ChatImage>(&item); image && image->item_id == id)
            return image->picture ? &*image->picture : nullptr;
    return nullptr;
}

// Draws what the target variant holds. The last branch is the screen because the other four kinds
// are named before it, so a new kind needs its own branch above it.
void preview_ui(const RoomScreenState& state, PendingReport& report, ReportRequests& requests) {
    const float text_width = ImGui::GetContentRegionAvail().x;
    std::visit(
        [&](const auto& target) {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, ReportText>) {
                wrapped_text(report_text_quote(target.text), gui::Family::Proportional, 14, theme_color(theme::Text));
            } else if constexpr (std::is_same_v<T, ReportFile>) {
                wrapped_text(report_text_quote(target.file_name), gui::Family::Proportional, 14, theme_color(theme::Text));
            } else if constexpr (std::is_same_v<T, ReportImage>) {
                if (const gui::Texture* texture = chat_picture_texture(state, target.item_id))
                    report_image_preview(*texture);
                else
                    wrapped_text(tr("Image"), gui::Family::Proportional, 14, theme_color(theme::Text));
            } else if constexpr (std::is_same_v<T, ReportProfile>) {
                const auto member = state.members.find(report.slot);
                if (report.picture && member != state.members.end() && member->second.avatar())
                    report_image_preview(*member->second.avatar());
                else
                    wrapped_text(report.display_text, gui::Family::Proportional, 14, theme_color(theme::Text));
            } else {
                // Neither captured nor waiting means not yet asked or failed, and both offer the
                // same retry.
                if (const auto* captured = std::get_if<CaptureCaptured>(&report.capture)) {
                    report_image_preview(captured->texture);
                } else if (std::holds_alternative<CaptureWaiting>(report.capture)) {
                    report_capturing_line();
                } else {
                    wrapped_text(tr("Their screen could not be captured. Open it and try again."),
                                 gui::Family::Proportional, 13, theme_color(theme::Text2));
                    space(6);
                    widgets::TextButton again;
                    again.text = std::string(tr("Try again"));
                    again.height = 30;
                    again.kind = 1;
                    if (dialog_button("denuncia-reintentar", again)) requests.capture = true;
                }
            }
        },
        report.target);
    (void)text_width;
}

bool report_reason_row(std::size_t index, bool selected) {
    const float width = ImGui::GetContentRegionAvail().x;
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 14);
    const std::string_view label = tr(REASONS[index]);
    // 42 is the 34 before the label plus 8 after it. A label 17 high gives 29 and so the minimum
    // of 30; wrapped to 34 it gives 46.
    const float height = std::max(30.f, widgets::text_size(font, label, width - 42).y + 12);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The rows share the name "motivo", so the index is what keeps their IDs apart; without it the
    // toolkit could not tell which row was clicked.
    ImGui::PushID(static_cast<int>(index));
    const widgets::Response row = widgets::allocate(ImGui::GetID("motivo"), ImVec2(width, height), widgets::Sense::Click);
    ImGui::PopID();
    ImDrawList* draw = ImGui::GetWindowDrawList();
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
    return row.clicked;
}

// Keeps the details at 300 characters while they are typed.
int limit_details(ImGuiInputTextCallbackData* data) {
    // The field edits the string's own memory. Growing the string may move it, so the field must
    // be given the new address or it would go on writing to the old one.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        const std::string_view typed(data->Buf, static_cast<std::size_t>(data->BufTextLen));
        if (text::count_chars(typed) > REPORT_DETAILS_CHARS) {
            // The limit counts characters but DeleteChars counts bytes: 301 letters "ñ" are 602
            // bytes, keep is 600 and the last 2 go. The end of the text is dropped, even when the
            // typing was in the middle.
            const std::size_t keep = text::cut_chars(typed, REPORT_DETAILS_CHARS).size();
            data->DeleteChars(static_cast<int>(keep), data->BufTextLen - static_cast<int>(keep));
        }
    }
    return 0;
}

void details_field(PendingReport& report) {
    const float width = ImGui::GetContentRegionAvail().x;
    // The hint further down is placed with the same 12 and 10, so change them together.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 10));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, widgets::draw_color(theme_color(theme::Field)));
    ImGui::PushFont(widgets::font_for(gui::Family::Proportional, 14).font);
    const std::string hint(tr("Anything else we should know? (optional)"));
    ImGui::InputTextMultiline("##detalle", report.details.data(), report.details.capacity() + 1, ImVec2(width, 84),
                              ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit, limit_details,
                              &report.details);
    // The toolkit's multi-line field shows no hint of its own.
    if (report.details.empty() && !ImGui::IsItemActive())
        widgets::draw_text(ImGui::GetWindowDrawList(), widgets::font_for(gui::Family::Proportional, 14),
                           ImVec2(ImGui::GetItemRectMin().x + 12, ImGui::GetItemRectMin().y + 10),
                           theme_color(theme::Text3), hint);
    widgets::mark_item("denuncia-detalle", report.details);
    ImGui::PopFont();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    report.details = text::cut_chars(report.details, REPORT_DETAILS_CHARS);
}

void report_dialog_body(const RoomScreenState& state, PendingReport& report, bool sharing_now, bool seal_available,
                        ReportRequests& requests) {
    const bool screen = std::holds_alternative<ReportScreen>(report.target);
    // The selector stays while the screen is chosen, even if the sharing has ended, so the user
    // can go back to the profile. Reports of text, pictures and files do not get it.
    if (screen || (std::holds_alternative<ReportProfile>(report.target) && sharing_now)) {
        const std::array<std::string, 2> labels = {std::string(tr("Their profile")), std::string(tr("Their screen"))};
        std::size_t selected = screen ? 1 : 0;
        if (widgets::segmented_selector("denuncia-que", selected, labels)) {
            if (selected == 1) {
                report.target = ReportScreen{};
                // Asked just when nothing was tried yet: switching to and fro neither repeats a
                // finished capture nor restarts one that waits or failed.
                if (std::holds_alternative<CaptureNone>(report.capture)) requests.capture = true;
            } else {
                report.target = ReportProfile{};
            }
        }
        space(12);
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 card = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The card's height is known after its content is laid out, yet its background must lie
    // beneath. The content goes into channel 1, the background into channel 0 afterwards, and the
    // merge puts 0 first.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(card.x + 12, card.y + 12));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width - 24);
    ImGui::Dummy(ImVec2(width - 24, 0));
    preview_ui(state, report, requests);
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + 12;
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(card, ImVec2(card.x + width, bottom), widgets::draw_color(theme_color(theme::Surface)), 10);
    draw->AddRect(card, ImVec2(card.x + width, bottom), widgets::draw_color(theme_color(theme::Line)), 10, 0, 1);
    draw->ChannelsMerge();
    // The lower padding was painted but not laid out, so the cursor is moved past it by hand; the
    // empty item then registers the new position with the window.
    ImGui::SetCursorScreenPos(ImVec2(card.x, bottom));
    ImGui::Dummy(ImVec2(width, 0));

    space(12);
    wrapped_text(tr("What's wrong?"), gui::Family::Medio, 13, theme_color(theme::Text2));
    space(4);
    // The rows compare with one stored number, so a choice replaces the last. A click shows fully
    // in the next frame: going from 5 to 2, row 2 is already drawn as empty when the number
    // changes.
    for (std::size_t i = 0; i < REASONS.size(); ++i)
        if (report_reason_row(i, report.reason == i)) report.reason = static_cast<std::uint8_t>(i);
    space(12);
    details_field(report);
    space(8);
    wrapped_text(tr_format("Tolvenar receives what you see here, their name, yours and your Tolvenar ID. Nothing else "
                           "from the room is sent, and {name} is not told.",
                           {{"name", report.name}}),
                 gui::Family::Proportional, 12, theme_color(theme::Text3));
    // A warning, not a bar: the missing seal does not disable the send button.
    if (!seal_available) {
        space(4);
        wrapped_text(tr("Their version of Tolvenar, or the host's, is older: we may not be able to tell which device "
                        "it is."),
                     gui::Family::Proportional, 12, theme_color(theme::Warning));
    }
}

void report_buttons_ui(bool sendable, std::uint8_t reason, bool sending, ReportRequests& requests) {
    widgets::TextButton send;
    send.text = std::string(sending ? tr("Sending…") : tr("Send report"));
    send.icon = ICON_FLAG;
    send.height = 38;
    send.kind = 3;
    send.busy = sending;
    // sendable is false for a screen without a capture. The !sending part stops a second click
    // from starting a second task for one report.
    send.enabled = sendable && reason != NO_REPORT_REASON && !sending;
    if (dialog_button("denuncia-enviar", send)) requests.send = true;
    ImGui::SameLine(0, 8);
    widgets::TextButton cancel;
    cancel.text = std::string(tr("Cancel"));
    cancel.height = 38;
    cancel.kind = 2;
    if (dialog_button("denuncia-cancelar", cancel)) requests.close = true;
}

// Needs a pending report in the state. Without an identity or a valid reason it returns and leaves
// the report as it was.
void start_sending(RoomScreenState& state) {
    PendingReport& report = *state.pending_report;
    if (!state.identity || report.reason == NO_REPORT_REASON || report.reason >= REASONS.size()) return;
    web::AbuseReport abuse = build_abuse_report(state, report);
    report.sending = true;
    report.error_line.reset();
    if (!state.report_tasks) state.report_tasks = std::make_unique<task::TaskSet>(state.runtime);
    state.report_tasks->spawn(
        report_task(state.job_results_tx, util::page_base_url(), state.repaint, state.identity, std::move(abuse)));
}

}  // namespace

bool report_dialog_open(const RoomScreenState& state) { return state.pending_report.has_value(); }

// Needs a pending report. It is taken out of the state for the frame and put back near the end;
// not putting it back is how the window closes, so an early return in between would lose what was
// typed.
void report_dialog_step(RoomScreenState& state, gui::GuiContext& context, bool topmost) {
    PendingReport report = std::move(*state.pending_report);
    state.pending_report.reset();
    const bool seal_available = report_seal_lookup(state, report.slot, report.target).seal.has_value();
    const auto member = state.members.find(report.slot);
    const bool sharing_now = member != state.members.end() && member->second.share &&
                             std::find(state.watched_screens.begin(), state.watched_screens.end(), report.slot) !=
                                 state.watched_screens.end();
    if (const auto* waiting = std::get_if<CaptureWaiting>(&report.capture)) {
        // Strictly over the limit counts as failed, which brings up the retry in the preview. The
        // assignment ends the object that waiting points to, so it is not read after.
        if (state.now() - waiting->since > REPORT_CAPTURE_LIMIT) report.capture = CaptureFailed{};
        else widgets::request_repaint_after(context, CAPTURE_POLL);
    }

    DialogLayer layer = begin_dialog("##denuncia", 460, topmost);
    ReportRequests requests;
    requests.close = widgets::dialog_title_bar_tight(tr_format("Report {name}", {{"name", report.name}}));
    // The body scrolls past max(screen height − 210, 120); its height is
    // known from the frame before.
    const float limit = std::max(ImGui::GetMainViewport()->WorkSize.y - 210, 120.f);
    // Storage and ID are taken before BeginChild, as the child window has its own of both. In the
    // first frame nothing is stored and the limit serves as the height.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID height_id = ImGui::GetID("altura-cuerpo");
    const float known = storage->GetFloat(height_id, limit);
    ImGui::BeginChild("##denuncia-cuerpo", ImVec2(layer.width, std::min(known, limit)), false,
                      ImGuiWindowFlags_NoBackground);
    report_dialog_body(state, report, sharing_now, seal_available, requests);
    // The cursor position counts from the top of the content, scroll included, so it gives the
    // full height even when the body is scrolled.
    const float content = ImGui::GetCursorPosY();
    ImGui::EndChild();
    // Half a pixel of slack keeps a height that has settled from asking for repaints without end.
    if (std::abs(content - known) > 0.5f) {
        storage->SetFloat(height_id, content);
        widgets::request_repaint_after(context, std::chrono::nanoseconds(0));
    }
    if (report.error_line) {
        space(8);
        wrapped_text(*report.error_line, gui::Family::Proportional, 13, theme_color(theme::Danger));
    }
    space(12);
    // A screen report has to wait for its picture; the other kinds can go at once.
    const bool sendable =
        !std::holds_alternative<ReportScreen>(report.target) || std::holds_alternative<CaptureCaptured>(report.capture);
    report_buttons_ui(sendable, report.reason, report.sending, requests);
    const bool frame_close = end_dialog(layer);

    // Comes after end_dialog, so that the layer is ended even when the window goes away.
    if ((requests.close || frame_close) && !report.sending) return;  // dropped: the window closes
    // Back in the state before the requests run, since start_sending takes the report from there.
    state.pending_report = std::move(report);
    if (requests.capture) request_report_capture(state);
    if (requests.send) start_sending(state);
}

}  // namespace dialogs
}  // namespace tolvenar::room
