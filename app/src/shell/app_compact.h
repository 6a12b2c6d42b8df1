// The shell's side of the two compact windows: where the compact call
// window stands, and the frame feed of the compact screen window.
#pragma once

#include "desktop/screen_overlay.h"
#include "gui/gui_shell.h"
#include "room_screen/video_frames.h"
#include "settings_store/stored.h"

#include <map>
#include <utility>

namespace tolvenar::shell {

// The compact call window's top-left in points for the settings and a
// pixels-per-point factor, on the primary monitor's work area.
std::pair<float, float> compact_window_position(const settings_store::Stored& settings, float pixels_per_point);

// The work area of the primary monitor in pixels; 1280 × 720 at the origin
// when it cannot be read.
desktop::PixelRect primary_work_area();

// The palette colours the windows paint with.
desktop::OverlayColors overlay_colors();

// Keeps the newest frame of the screen shown compact and hands it to the
// window, at most 30 a second.
void update_screen_overlay(desktop::ScreenFeed& feed, std::optional<std::uint16_t> compact_screen,
                           const std::map<video::StreamKey, gui::Picture>& frames,
                           std::chrono::steady_clock::time_point now);

}  // namespace tolvenar::shell
