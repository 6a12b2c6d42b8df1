// What the App's other steps need of the settings screen's driver.
#pragma once

#include "settings_screen/settings_state.h"

#include <optional>

namespace tolvenar::shell {

// Closes the settings screen without saving (the callers save); a shortcut
// being recorded stops with the screen that records it.
void close_settings(std::optional<settings_screen::SettingsScreenState>& state);

}  // namespace tolvenar::shell
