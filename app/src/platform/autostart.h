// Starting the program when the user logs in: an entry in the desktop's
// autostart folder that starts the executable in the notification area.
#pragma once

#include "result/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tolvenar::platform {

// $XDG_CONFIG_HOME/autostart/tolvenar.desktop, else under $HOME/.config;
// none when neither names a folder.
std::optional<std::filesystem::path> autostart_entry_path();

// The entry's text: the executable quoted for the Exec key, then "--bandeja".
std::string autostart_entry_text(const std::filesystem::path& executable);

// Writes the entry (unless it already reads the same) or removes it.
Result<void> set_autostart_entry(const std::filesystem::path& entry, const std::filesystem::path& executable, bool on);

}  // namespace tolvenar::platform
