// The pieces the shell and the pages share: text lines in the page styles,
// the cards behind groups of rows, the toggle rows and the page switch.
#pragma once

#include "gui/fonts.h"
#include "settings_screen/settings_screen.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"

#include <optional>
#include <string>

#include <string_view>

namespace tolvenar::settings_screen {

// A control the tests find: its widget mark, and its box and state as the
// last frame drew them.
struct DrawnControl {
    ImVec2 min, max;
    std::string state;
};
void mark(std::string_view name, std::string_view state, ImVec2 min, ImVec2 max);
void mark_last_item(std::string_view name, std::string_view state);
void mark_button(std::string_view name, bool enabled, const widgets::Response& response);
std::optional<DrawnControl> drawn_control(std::string_view name);
// Kept for the tests only, for a control that marks itself for the window tests.
void keep_control(std::string_view name, std::string_view state, ImVec2 min, ImVec2 max);
// Only a test that reads them has the controls kept: off, nothing is kept.
void keep_drawn_controls(bool on);
void forget_drawn_controls();

// A text wrapped at the available width, taking its height in the layout.
void text_line(std::string_view text, gui::Family family, float size, theme::Slot color);
inline void title_line(std::string_view text) { text_line(text, gui::Family::Semibold, 14, theme::Text); }
inline void body_line(std::string_view text) { text_line(text, gui::Family::Proportional, 13, theme::Text2); }
inline void note_line(std::string_view text) { text_line(text, gui::Family::Proportional, 13, theme::Text3); }
inline void footnote_line(std::string_view text) { text_line(text, gui::Family::Proportional, 12, theme::Text3); }
inline void warning_line(std::string_view text) { text_line(text, gui::Family::Proportional, 13, theme::Warning); }
void space(float height);

void settings_card_begin();
void settings_card_end();
// Ends one card and starts the next one 12 below.
void next_card();

// A toggle row marked "ajuste-<mark>" for the tests; true when it flipped.
bool toggle_row(std::string_view mark, std::string_view title, std::string_view description, bool& value,
                bool enabled = true);
// The line between the toggles of a list.
void list_separator();
// The tag after a setting that costs: 0 low usage, 1 high usage, 2 affects the call.
void usage_tag(std::uint8_t kind, std::string_view remark);

// The page of the state's current section.
void settings_section_page(SettingsScreenInputs& inputs);

}  // namespace tolvenar::settings_screen
