// The community report the report window shows and its task sends: the
// screens fill it, the window edits it, the task's outcome closes it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "communities/community_events.h"

namespace tolvenar::communities {

// The report in progress; absent, no window.
struct PendingCommunityReport {
    std::string target_name;                  // in the title
    std::string shown_text;                   // quoted at the top, whole
    bool is_message = false;                  // a message, else the community itself
    std::uint8_t reason = 255;                // 0..8; 255 none chosen yet
    std::string details;                      // at most 300 characters
    std::optional<std::string> message_text;  // the reported message
    std::optional<std::string> error;         // the last send's, until the next send
    bool sending = false;
    std::array<std::uint8_t, 32> community_id{};
};

// Applies the send's outcome: a success closes the window (open or not)
// and gives the notice text; a failure becomes the open window's error
// line, and is dropped with no window open.
std::optional<std::string> apply_report_sent(std::optional<PendingCommunityReport>& report,
                                             const event::ReportSent& outcome);

}  // namespace tolvenar::communities
