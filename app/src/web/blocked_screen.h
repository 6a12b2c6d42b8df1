// The screen that replaces the whole window while a ban of this device is in
// force, and the date texts of sanctions.
#pragma once

#include <cstdint>
#include <string>

#include "documents/status_document.h"
#include "task/clock.h"

namespace tolvenar::web_screens {

// In force when it has no end, the clock is still before its end, or the
// clock reads before 1970.
bool sanction_in_force(const documents::Sanction& sanction, task::WallTime now);

// The local calendar date "%d/%m/%Y"; empty for a negative time or one the
// calendar cannot hold.
std::string restriction_date_text(std::int64_t unix_seconds);

// The maker's address for "Write to us".
inline constexpr const char* MAKER_CONTACT_LINK = "mailto:ayuda@tolvenar.example";

struct BlockedScreenInputs {
    std::string reason;      // empty: no "Reason" line
    std::uint64_t until = 0; // 0: for good
};
struct BlockedScreenOutcome {
    bool write_to_us = false;  // the button was clicked
};

// Draws the screen in the current window, from its cursor.
BlockedScreenOutcome blocked_screen_ui(const BlockedScreenInputs& inputs);

// For tests: what the last blocked screen drawn on this thread showed.
struct DrawnBlocked {
    int frame = -1;
    std::string title, line;
    bool reason_shown = false;
};
const DrawnBlocked& last_drawn_blocked();

}  // namespace tolvenar::web_screens
