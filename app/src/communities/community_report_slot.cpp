/*
 * Folds the answer to a sent report into the slot its window draws from, giving text back only on
 * success.
 */
#include "communities/community_report_slot.h"

#include "i18n/i18n.h"

namespace tolvenar::communities {

std::optional<std::string> apply_report_sent(std::optional<PendingCommunityReport>& report,
                                             const event::ReportSent& outcome) {
    if (!outcome.error) {
        report.reset();
        return std::string(tr("Report sent. Thank you for telling us."));
    }
    if (!report) return std::nullopt;
    // Only these two fields change, so the typed details survive a failed send.
    report->sending = false;
    report->error = tr_message(*outcome.error);
    return std::nullopt;
}

}  // namespace tolvenar::communities
