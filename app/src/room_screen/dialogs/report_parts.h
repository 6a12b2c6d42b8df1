// What the room's report window and the community's share: the nine
// reasons, the details field, the card, the scrolling body and the button
// row.
#pragma once

#include "gui/gui_context.h"

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvenar::room_screen::dialogs {

inline constexpr std::size_t REPORT_REASON_COUNT = 9;

// "What's wrong?" and the nine reasons; a click chooses one.
void report_reasons_ui(std::uint8_t& reason);
// The optional details, held to 300 characters while typed.
void report_details_field(std::string& details);

// The surface card around what is reported: begin, draw it, end.
struct ReportCard {
    ImVec2 at;
    float width = 0;
};
ReportCard begin_report_card();
void end_report_card(const ReportCard& card);

// The body in a scroll area at most `limit` high; its height is the
// content's of the frame before, so a change asks for one more frame.
void begin_report_body(const char* id, float width, float limit);
void end_report_body(gui::GuiContext& context);

struct ReportButtonClicks {
    bool send = false;
    bool close = false;
};
// "Send report" (busy while sending, enabled as told) and "Cancel", under
// the marks `<prefix>-enviar` and `<prefix>-cancelar`.
void report_buttons_row(std::string_view prefix, bool send_enabled, bool sending, ReportButtonClicks& clicks);

}  // namespace tolvenar::room_screen::dialogs
