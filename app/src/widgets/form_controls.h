// Form controls: the toggle switch, the slider, the segmented selector and
// the settings row (a label column beside a toggle).
#pragma once

#include "widgets/interaction.h"

#include <span>
#include <string>
#include <string_view>

namespace tolvenar::widgets {

// 36 × 20; a click or the keyboard activation flips the value.
Response toggle_switch(std::string_view id, bool& value);

// width × 20; a click or a drag sets the value from the pointer.
Response slider(std::string_view id, float& value, float min, float max, float width);
// The value the pointer at x sets on a slider whose left edge is at left.
float slider_value_at(float pointer_x, float left, float width, float min, float max);

// The whole available width × 36; true when the selection changed.
bool segmented_selector(std::string_view id_salt, std::size_t& selected, std::span<const std::string> labels);

// A label (and an optional description under it) on the left, a toggle on
// the right. The width the toggle's area takes is measured when `measuring`
// is set and kept in the toolkit's per-id memory: a change asks for an
// immediate repaint, so the row settles one frame late, never more.
void settings_row_ui(std::string_view label, std::string_view description, bool& value, bool measuring);
// The label column's width: at least 120.
float settings_label_width(float available_width, float reserved_width);
// A settings row's label column at `at`: the title over its description
// (when not empty), 2 apart, wrapped to `width`. Returns its height.
float settings_label_ui(ImVec2 at, std::string_view label, std::string_view description, float width);

}  // namespace tolvenar::widgets
