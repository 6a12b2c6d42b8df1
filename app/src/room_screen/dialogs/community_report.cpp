#include "room_screen/dialogs/community_report.h"

#include "i18n/i18n.h"
#include "widgets/dialog_frame.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/dialogs/report.h"
#include "room_screen/dialogs/report_parts.h"
#include "text/text_rules.h"
#include "theme/theme_colors.h"
#include "util/page_links.h"
#include "widgets/buttons.h"

#include <imgui.h>

#include <algorithm>

namespace tolvenar::room_screen {

namespace {

using theme::theme_color;

// The quoted text in full, the reasons, the details and the disclosure.
void community_report_dialog_ui(std::string_view quoted, std::uint8_t& reason, std::string& details) {
    const dialogs::ReportCard card = dialogs::begin_report_card();
    dialogs::wrapped_text(quoted, gui::Family::Proportional, 13, theme_color(theme::Text));
    dialogs::end_report_card(card);
    dialogs::space(12);
    dialogs::report_reasons_ui(reason);
    dialogs::space(12);
    dialogs::report_details_field(details);
    dialogs::space(8);
    dialogs::wrapped_text(tr("Tolvenar receives what you see here, the community's ID, your name and your Tolvenar ID. "
                             "Not its invite: nobody from Tolvenar joins it."),
                          gui::Family::Proportional, 12, theme_color(theme::Text3));
}

// "Send report" is live whenever a reason is chosen and nothing is being sent.
void community_report_buttons_ui(std::uint8_t reason, bool sending, dialogs::ReportButtonClicks& clicks) {
    dialogs::report_buttons_row("denuncia-comunidad", reason < dialogs::REPORT_REASON_COUNT, sending, clicks);
}

void start_sending(PendingCommunityReport& report, CommunityReportContext& context) {
    if (!context.identity || !context.tasks || report.reason >= dialogs::REPORT_REASON_COUNT) return;
    report.sending = true;
    report.error.reset();
    context.tasks->spawn(community_report_task(context.events, util::page_base_url(), context.repaint, context.identity,
                                               community_abuse_report(report, context.own_name)));
}

}  // namespace

web::AbuseReport community_abuse_report(const PendingCommunityReport& report, std::string_view own_name) {
    web::AbuseReport out;
    out.kind = report.is_message ? web::ReportKind::CommunityMessage : web::ReportKind::Community;
    out.reason = static_cast<web::ReportReason>(report.reason);
    out.details = report.details;
    out.reported_name = report.target_name;
    out.reporter_name = std::string(text::trim_white_space(own_name));
    out.text = report.is_message && report.message_text ? *report.message_text : report.shown_text;
    out.community = report.community_id;
    return out;
}

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> community_report_task(CommunityReportEvents events, std::string page_address,
                                            std::shared_ptr<gui::RepaintSink> repaint,
                                            std::shared_ptr<const settings_store::IdentityKey> identity,
                                            web::AbuseReport report) {
    // Built apart from its co_await: g++ 12 destroys such a temporary twice.
    auto sending = send_abuse_report(std::move(page_address), std::move(identity), std::move(report));
    std::optional<std::string> outcome = co_await std::move(sending);
    // Nobody left to hear it: dropped.
    (void)events.try_send(communities::event::ReportSent{std::move(outcome)});
    if (repaint) repaint->request_repaint_after({});
}
#pragma GCC diagnostic pop

void community_report_window(std::optional<PendingCommunityReport>& slot, CommunityReportContext& context,
                             gui::GuiContext& gui, bool topmost) {
    if (!slot) return;
    PendingCommunityReport report = std::move(*slot);
    slot.reset();

    widgets::DialogLayer layer = widgets::begin_dialog("##denuncia-comunidad", 460, topmost);
    const std::string title = report.is_message
                                  ? tr_format("Report a message from {name}", {{"name", report.target_name}})
                                  : tr_format("Report {name}", {{"name", report.target_name}});
    bool close = widgets::dialog_title_bar(title);
    dialogs::space(8);
    // The body scrolls past max(screen height − 230, 120).
    const float limit = std::max(ImGui::GetMainViewport()->WorkSize.y - 230, 120.f);
    dialogs::begin_report_body("##denuncia-comunidad-cuerpo", layer.width, limit);
    community_report_dialog_ui(report.shown_text, report.reason, report.details);
    dialogs::end_report_body(gui);
    if (report.error) {
        dialogs::space(8);
        dialogs::wrapped_text(*report.error, gui::Family::Proportional, 13, theme_color(theme::Danger));
    }
    dialogs::space(12);
    dialogs::ReportButtonClicks clicks;
    community_report_buttons_ui(report.reason, report.sending, clicks);
    if (widgets::end_dialog(layer)) close = true;

    // A send asked in the same frame as a close goes first, and keeps the
    // window open while it runs.
    if (clicks.send) start_sending(report, context);
    if ((close || clicks.close) && !report.sending) return;  // dropped: the window closes
    slot = std::move(report);
}

}  // namespace tolvenar::room_screen
