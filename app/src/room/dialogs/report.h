// A report of a member or message in progress: what it is about and the
// window that sends it to the web service.
#pragma once

#include "room/screen_state.h"

#include <cstdint>
#include <string>
#include <variant>

namespace tolvenar::room {

// What is reported, in the order that gives the report's kind.
struct ReportText {
    std::string text;
    ProofCheck proof;
};
struct ReportImage {
    SharedBytes bytes;
    ProofCheck proof;
    std::uint64_t item_id = 0;  // the chat picture, whose texture the window shows
};
struct ReportFile {
    std::string file_name;
    ProofCheck proof;
};
struct ReportScreen {};
struct ReportProfile {};
using ReportTarget = std::variant<ReportText, ReportImage, ReportFile, ReportScreen, ReportProfile>;

// Opens or replaces the report window; nothing for the own slot.
void open_report_dialog(RoomScreenState& state, std::uint16_t slot, std::string name, ReportTarget target);

}  // namespace tolvenar::room
