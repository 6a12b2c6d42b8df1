// The settings screen: its wide two-pane, narrow single-panel and embedded
// layouts, the searchable section list with the card of the call in
// progress, the pages of the sections and the unsaved-changes bar. It edits
// the settings record in place and leaves at most one request a frame in
// the action slot; the App carries that out after the screen has drawn.
#pragma once

#include "settings_screen/settings_state.h"
#include "gui/texture.h"
#include "settings_store/stored.h"

#include <imgui.h>

#include <chrono>
#include <optional>
#include <span>
#include <string_view>

namespace tolvenar::settings_screen {

inline constexpr float NARROW_BELOW = 700;
inline constexpr float ROW_NARROW_BELOW = 520;
inline constexpr float ROW_CONTROL_WIDTH = 128;
inline constexpr float BAR_HEIGHT = 52;
inline constexpr float WIDE_COLUMN = 240;
inline constexpr float WIDE_CONTENT_MAX = 832;
inline constexpr auto SAVED_SHOWN_FOR = std::chrono::seconds(3);

bool narrow_layout(float window_width, bool embedded);
bool narrow_row(float available_width);

// The screen's area in the panel: embedded, all of it; narrow, 16 narrower
// and 32 shorter, at least 240 × 320, centred; wide, 10 in on every side.
struct Area {
    ImVec2 min, max;
};
Area screen_area(ImVec2 panel_min, ImVec2 panel_max, bool narrow, bool embedded);

// Whether the bar shows, and for how long the "saved" form still shows.
struct BarShown {
    bool shown = false;
    std::optional<std::chrono::steady_clock::duration> saved_left;
};
BarShown bar_shown(const SettingsScreenState& state, std::chrono::steady_clock::time_point now);

struct SettingsScreenInputs {
    SettingsScreenState& state;
    settings_store::Stored& settings;
    std::span<const SettingsSection> sections;
    ImVec2 min, max;  // the panel
    bool narrow = false;
    std::chrono::steady_clock::time_point now;
    std::optional<float> live_level;  // dB, while one is measured
    bool back_pressed = false;        // the keyboard's back key in this frame
    const gui::Texture* own_avatar = nullptr;
    SettingsAction& action;
    // The last levels request failed: the Levels page says so while it has
    // no progress to show.
    bool levels_unanswered = false;
};

void settings_screen(SettingsScreenInputs& inputs);

}  // namespace tolvenar::settings_screen
