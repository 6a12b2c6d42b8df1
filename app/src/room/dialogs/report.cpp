#include "room/dialogs/report.h"

namespace tolvenar::room {

void open_report_dialog(RoomScreenState&, std::uint16_t, std::string, ReportTarget) {
    // FIXME: the report window.
}

}  // namespace tolvenar::room
