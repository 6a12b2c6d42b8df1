// The input of a granted screen, turned into what the sharer's computer
// receives: pointer positions as fractions of the picture, wheel steps,
// Windows virtual keys for the keys that typed text cannot carry, and the
// modifiers that changed. Pure: the controlling view feeds it one frame.
#pragma once

#include "gui/gui_shell.h"
#include "room_screen/screen_state.h"
#include "task/clock.h"
#include "wire/records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvenar::room_screen {

// The most characters one Text carries for a paste.
inline constexpr std::size_t PASTE_PIECE_CHARS = 64;

// The picture's rectangle on the screen, unclipped.
struct PictureRect {
    float left = 0, top = 0, width = 0, height = 0;
    bool contains(float x, float y) const {
        return x >= left && x <= left + width && y >= top && y <= top + height;
    }
};

struct HeldModifiers {
    bool ctrl = false, alt = false, shift = false, super = false;
};

// What the view knows of the surface in this frame.
struct ControlSurface {
    PictureRect picture;
    // Whether a press at a point lands on the surface: inside its visible
    // part, on its layer.
    std::function<bool(float x, float y)> takes_press;
    bool focused = false;  // at the start of the frame
    bool hovered = false;  // the pointer is over the visible part
    HeldModifiers modifiers;  // the toolkit's state at the end of the frame
};

struct ControlFrame {
    std::vector<wire::RemoteInput> inputs;
    bool focused = false;  // at the end of the frame
};

// Position as a fraction of the picture, 0..65535, clamped at the edges.
std::uint16_t picture_fraction(float position, float start, float size);
// The wheel in Windows units: lines × 120, within ±3600; 0 sends nothing.
std::int16_t control_wheel_delta(gui::WheelUnit unit, float dy);
// The virtual key of a key event, or none when it is not sent; letters,
// digits and punctuation only go with Ctrl, Alt or Super held, as plain
// typing arrives as text.
std::optional<std::uint16_t> control_virtual_key(int glfw_key, int mods);
// Pasted text in pieces of at most PASTE_PIECE_CHARS characters.
std::vector<std::string> paste_pieces(std::string_view text);

// One frame of input, in order, behind the modifier changes: updates the
// last pointer position sent and the modifiers sent. Every move to a new
// position is kept, so that the sharer's pointer follows the path taken (a
// drag draws the whole stroke), not only where each frame ended.
ControlFrame control_frame_inputs(std::span<const gui::InputEvent> events, const ControlSurface& surface,
                                  std::optional<std::pair<std::uint16_t, std::uint16_t>>& last_pointer,
                                  SentModifiers& sent);

// Moves within the host's limit on control input (see MovePacer).
std::vector<wire::RemoteInput> pace_control_inputs(MovePacer& pacer, std::uint16_t sharer,
                                                   std::vector<wire::RemoteInput> inputs, task::SteadyTime now);

// Sends each input to the host as ControlInput for the sharer.
void send_control_inputs(RoomScreenState& state, std::uint16_t sharer, std::vector<wire::RemoteInput> inputs);

}  // namespace tolvenar::room_screen
