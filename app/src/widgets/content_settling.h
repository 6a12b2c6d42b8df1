// The content area settling after it changed: a new keyboard focus or a
// shrunken window (an on-screen keyboard, a resize) gives the screens a
// moment in which they keep the focused row in view. The values live in the
// toolkit's per-context memory, written by the interface pass each frame
// and read by the screens that scroll.
#pragma once

#include <imgui.h>

#include <optional>

namespace tolvenar::widgets {

// How long the screens keep scrolling after the change, in seconds.
inline constexpr double SETTLING_SECONDS = 0.8;

struct ContentSettling {
    float offset = 0;
    // The last content height (in 1/32 px) and focused widget; none before
    // the first frame.
    std::optional<float> height;
    ImGuiID focused = 0;
    double settling_until = 0;  // a toolkit time
};

// The widget with the keyboard focus: the text field being edited; 0 when none.
ImGuiID keyboard_focus_id();

// One frame's step: with the pair changed the offset goes back to zero and
// the pair is rewritten; a new focus, or a height more than 1 px below the
// stored one, sets `settling_until` `SETTLING_SECONDS` after `now`. An
// unchanged pair writes nothing. Call outside any window, after NewFrame.
void settle_content(float height, ImGuiID focused, double now);

// The screens that move the content keep their offset here; a changed pair
// puts it back to zero.
void set_content_offset(float offset);

// What the memory holds now.
ContentSettling content_settling();
// True while the screens keep scrolling.
bool content_settling_now(double now);

}  // namespace tolvenar::widgets
