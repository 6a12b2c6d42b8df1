#include "room/screen_control.h"

namespace tolvenar::room {

void remote_control_capture_ui(RoomScreenState&, ImVec2, ImVec2, ImVec2, ImVec2, std::uint16_t) {
    // FIXME: remote control of a watched screen.
}

void screen_zoom_ui(RoomScreenState&, ImVec2, ImVec2, const widgets::Response&, ImVec2, ImVec2, ImVec2,
                    std::uint16_t) {
    // FIXME: zoom on a watched screen.
}

}  // namespace tolvenar::room
