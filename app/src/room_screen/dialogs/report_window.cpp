// The report window: what is reported, the nine reasons, the user's own
// words and the send. A window that is sending ignores close requests
// until the outcome arrives.
#include "i18n/i18n.h"
#include "widgets/dialog_frame.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/dialogs/report.h"
#include "room_screen/dialogs/report_parts.h"
#include "room_screen/shared_operations.h"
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

namespace tolvenar::room_screen {

// Declared by hand in room_screen, outside dialogs. The definitions must keep this namespace and
// these parameters, or the program no longer links.
web::AbuseReport build_abuse_report(const RoomScreenState& state, const PendingReport& report);
void request_report_capture(RoomScreenState& state);

namespace dialogs {

namespace {

using theme::theme_color;

// A waiting capture has to notice its deadline even when no input arrives, so frames are requested
// at this pace. The failure therefore shows roughly a quarter of a second late at worst.
constexpr auto CAPTURE_POLL = std::chrono::milliseconds(250);

// The frame's requests from the body.
struct ReportRequests {
    // Only noted while drawing. report_dialog_step acts on them at the end, because during the
    // frame the report is out of the state and the operations they lead to work through the state.
    bool capture = false;
    bool send = false;
    bool close = false;
};

// A picture fitted into width × 180, never enlarged.
void report_image_preview(const gui::Texture& texture) {
    const float box_width = std::min(ImGui::GetContentRegionAvail().x, 420.f);
    const float w = static_cast<float>(texture.width()), h = static_cast<float>(texture.height());
    // A texture without a size would divide by zero in the scale below; it is simply not drawn.
    if (w <= 0 || h <= 0) return;
    // The tightest limit wins: 800 × 600 in a box 420 wide gives min(0.525, 0.3, 1) = 0.3, so 240
    // × 180, while 40 × 20 stays as it is.
    const float scale = std::min({box_width / w, 180.f / h, 1.f});
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size(std::floor(w * scale), std::floor(h * scale));
    ImGui::GetWindowDrawList()->AddImageRounded(texture.id(), at, ImVec2(at.x + size.x, at.y + size.y), ImVec2(0, 0),
                                                ImVec2(1, 1), IM_COL32_WHITE, 6);
    // Painting on the draw list does not move ImGui's cursor, so the dummy reserves the space for
    // the layout.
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

// Null means either that the item has left the chat or that it has no texture, and the caller then
// shows a word instead. The report holds its own bytes, so it does not depend on the item. The
// pointer is into the chat, so use it within the frame and do not keep it.
const gui::Texture* chat_picture_texture(const RoomScreenState& state, std::uint64_t id) {
    for (const ChatItem& item : state.chat)
        if (const auto* image = std::get_if<ChatImage>(&item); image && image->item_id == id)
            return image->picture ? &*image->picture : nullptr;
    return nullptr;
}

// Draws the one preview that fits the target, chosen at compile time for each alternative. The
// last branch is taken by whatever is not named above it, today only ReportScreen, so a new kind
// of target needs its own branch or it will be drawn as a screen.
void preview_ui(const RoomScreenState& state, PendingReport& report, ReportRequests& requests) {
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
                // The avatar is drawn only if the report carries a picture and the member is still
                // here with a texture. If they have left, find() gives end() and the text kept in
                // the report is shown.
                if (report.picture && member != state.members.end() && member->second.avatar())
                    report_image_preview(*member->second.avatar());
                else
                    wrapped_text(report.display_text, gui::Family::Proportional, 14, theme_color(theme::Text));
            } else {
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
}

void report_dialog_body(const RoomScreenState& state, PendingReport& report, bool sharing_now, bool seal_available,
                        ReportRequests& requests) {
    const bool screen = std::holds_alternative<ReportScreen>(report.target);
    // The selector appears only where there is a choice. A profile report offers it while the
    // screen is being watched; a screen report keeps it even after sharing stops, so the user can
    // still go back to the profile. Text, image and file reports do not get it.
    if (screen || (std::holds_alternative<ReportProfile>(report.target) && sharing_now)) {
        const std::array<std::string, 2> labels = {std::string(tr("Their profile")), std::string(tr("Their screen"))};
        std::size_t selected = screen ? 1 : 0;
        if (widgets::segmented_selector("denuncia-que", selected, labels)) {
            if (selected == 1) {
                report.target = ReportScreen{};
                // Asks only the first time. Going from screen to profile and back keeps the
                // earlier capture, wait or failure, without another key frame request.
                if (std::holds_alternative<CaptureNone>(report.capture)) requests.capture = true;
            } else {
                report.target = ReportProfile{};
            }
        }
        space(12);
    }
    const ReportCard card = begin_report_card();
    preview_ui(state, report, requests);
    end_report_card(card);

    space(12);
    report_reasons_ui(report.reason);
    space(12);
    report_details_field(report.details);
    space(8);
    wrapped_text(tr_format("Tolvenar receives what you see here, their name, yours and your Tolvenar ID. Nothing else "
                           "from the room is sent, and {name} is not told.",
                           {{"name", report.name}}),
                 gui::Family::Proportional, 12, theme_color(theme::Text3));
    // Only a warning: a missing seal does not enter into whether the report can be sent.
    if (!seal_available) {
        space(4);
        wrapped_text(tr("Their version of Tolvenar, or the host's, is older: we may not be able to tell which device "
                        "it is."),
                     gui::Family::Proportional, 12, theme_color(theme::Warning));
    }
}

void report_buttons_ui(bool sendable, std::uint8_t reason, bool sending, ReportRequests& requests) {
    ReportButtonClicks clicks;
    report_buttons_row("denuncia", sendable && reason != NO_REPORT_REASON, sending, clicks);
    if (clicks.send) requests.send = true;
    if (clicks.close) requests.close = true;
}

// Runs with the report already back in the state. The contents are built into a separate value and
// moved into the task, so the task does not read the report while the window goes on drawing it.
// The sending flag stays set after this returns; the outcome arrives later through job_results_tx.
void start_sending(RoomScreenState& state) {
    PendingReport& report = *state.pending_report;
    // The reason indexes a fixed list, so both "none chosen" (255) and anything past the end stop
    // here, leaving the window open and unchanged.
    if (!state.identity || report.reason == NO_REPORT_REASON || report.reason >= REPORT_REASON_COUNT) return;
    web::AbuseReport abuse = build_abuse_report(state, report);
    report.sending = true;
    report.error_line.reset();
    // Created at the first send and then kept in the state, which owns the running tasks.
    if (!state.report_tasks) state.report_tasks = std::make_unique<task::TaskSet>(state.runtime);
    state.report_tasks->spawn(
        report_task(state.job_results_tx, util::page_base_url(), state.repaint, state.identity, std::move(abuse)));
}

}  // namespace

// Must be true before report_dialog_step is called, since that takes the report out without
// checking.
bool report_dialog_open(const RoomScreenState& state) { return state.pending_report.has_value(); }

void report_dialog_step(RoomScreenState& state, gui::GuiContext& context, bool topmost) {
    // The report is moved to a local for the frame and put back at the end, so closing is just
    // returning early. The reset is needed because a moved-from optional still holds a value, and
    // an emptied report would otherwise keep the window open.
    PendingReport report = std::move(*state.pending_report);
    state.pending_report.reset();
    const bool seal_available = report_seal_lookup(state, report.slot, report.target).seal.has_value();
    const auto member = state.members.find(report.slot);
    // True only if the member is present, is sharing, and their screen is among those this user
    // watches.
    const bool sharing_now = member != state.members.end() && member->second.share &&
                             std::find(state.watched_screens.begin(), state.watched_screens.end(), report.slot) !=
                                 state.watched_screens.end();
    // Checked before the body is drawn, so an expired wait shows as failed in this same frame. The
    // assignment destroys what the pointer refers to, so it must not be used after it.
    if (const auto* waiting = std::get_if<CaptureWaiting>(&report.capture)) {
        if (state.now() - waiting->since > REPORT_CAPTURE_LIMIT) report.capture = CaptureFailed{};
        else widgets::request_repaint_after(context, CAPTURE_POLL);
    }

    widgets::DialogLayer layer = widgets::begin_dialog("##denuncia", 460, topmost);
    ReportRequests requests;
    // Assigned and not combined, so it has to come before the buttons, which only ever raise the
    // flag.
    requests.close = widgets::dialog_title_bar_tight(tr_format("Report {name}", {{"name", report.name}}));
    // The body scrolls past max(screen height − 210, 120).
    const float limit = std::max(ImGui::GetMainViewport()->WorkSize.y - 210, 120.f);
    // With a work area 1080 high the body may grow to 870 before it scrolls; with one 300 high, 90
    // is raised to 120.
    begin_report_body("##denuncia-cuerpo", layer.width, limit);
    report_dialog_body(state, report, sharing_now, seal_available, requests);
    end_report_body(context);
    if (report.error_line) {
        space(8);
        wrapped_text(*report.error_line, gui::Family::Proportional, 13, theme_color(theme::Danger));
    }
    space(12);
    // Only a screen target has to wait for something; the other kinds can be sent as soon as a
    // reason is chosen.
    const bool sendable =
        !std::holds_alternative<ReportScreen>(report.target) || std::holds_alternative<CaptureCaptured>(report.capture);
    report_buttons_ui(sendable, report.reason, report.sending, requests);
    const bool frame_close = widgets::end_dialog(layer);

    // Closing wins over a send or capture request made in the same frame. While sending, the
    // request is ignored and the report goes back, so its outcome still finds it.
    if ((requests.close || frame_close) && !report.sending) return;  // dropped: the window closes
    // Has to come before the two calls below, which reach the report through the state;
    // start_sending dereferences it unchecked.
    state.pending_report = std::move(report);
    if (requests.capture) request_report_capture(state);
    if (requests.send) start_sending(state);
}

}  // namespace dialogs
}  // namespace tolvenar::room_screen
