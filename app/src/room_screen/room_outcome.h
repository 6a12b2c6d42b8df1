// What the room screen's views ask of the application in one frame; the
// shell resets it every frame and carries it out after the screen is drawn.
#pragma once

#include <optional>
#include <string>

namespace tolvenar::room_screen {

struct RoomUiOutcome {
    // The microphone chosen this frame: absent for no change, a present
    // none for the system default, else the device's stored name.
    std::optional<std::optional<std::string>> input_choice;
    bool open_settings = false;
    bool leave_now = false;
    bool hide_call = false;
};

}  // namespace tolvenar::room_screen
