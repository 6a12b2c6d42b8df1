// What the window shows while the update thread works at start: nothing
// for the first 400 ms, then a small animated card, the thread's status
// line and the program's version, fading in.
#pragma once

#include <chrono>
#include <optional>

#include "gui/gui_context.h"
#include "updates/update_status.h"

namespace tolvenar::updates {

using StartUpTime = std::chrono::steady_clock::time_point;

inline constexpr auto START_UP_VIEW_DELAY = std::chrono::milliseconds(400);
inline constexpr auto START_UP_VIEW_MINIMUM = std::chrono::milliseconds(700);
inline constexpr auto START_UP_VIEW_FRAME = std::chrono::milliseconds(33);

struct StartUpViewInputs {
    StartUpTime began;                     // when the start-up state began
    std::optional<StartUpTime>& shown_at;  // written here at the first drawing
    UpdateStatusText& status;
    StartUpTime now;
    double gui_seconds = 0;  // the toolkit's clock, for the bars' phase
    gui::RepaintSink& repaint;
};

// Draws into the current window, filling its area. True when it drew.
bool start_up_view(const StartUpViewInputs& inputs);

}  // namespace tolvenar::updates
