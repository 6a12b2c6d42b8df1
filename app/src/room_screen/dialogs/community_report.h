// Reporting a community, or one of its messages, to the maker's web
// service: the report the community screens leave, its window (no picture,
// no capture) and the task that posts it. The outcome travels back as a
// community event, which the frame's community pump applies.
#pragma once

#include "communities/community_report_slot.h"
#include "gui/gui_context.h"
#include "settings_store/shared_types.h"
#include "task/channel.h"
#include "task/runtime.h"
#include "web/abuse_report.h"

#include <asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tolvenar::room_screen {

using communities::PendingCommunityReport;

// The send's outcome goes to the community jobs' channel, as their events do.
using CommunityReportEvents = communities::CommunityEventSender;

// What a send needs besides the report.
struct CommunityReportContext {
    task::TaskSet* tasks = nullptr;
    CommunityReportEvents events;
    std::shared_ptr<gui::RepaintSink> repaint;
    std::shared_ptr<const settings_store::IdentityKey> identity;  // none: nothing is sent
    std::string own_name;                                   // the user's display name
};

// What is posted: the community (or message) kind, the quoted text or the
// message, the names and the community's id.
web::AbuseReport community_abuse_report(const PendingCommunityReport& report, std::string_view own_name);

// Posts the report to the page address; sends exactly one outcome and asks
// for one repaint.
asio::awaitable<void> community_report_task(CommunityReportEvents events, std::string page_address,
                                            std::shared_ptr<gui::RepaintSink> repaint,
                                            std::shared_ptr<const settings_store::IdentityKey> identity,
                                            web::AbuseReport report);

// The window, once a frame while `report` holds one. "Send report" with a
// reason starts the task; a close is ignored while sending.
void community_report_window(std::optional<PendingCommunityReport>& report, CommunityReportContext& context,
                             gui::GuiContext& gui, bool topmost = true);

}  // namespace tolvenar::room_screen
