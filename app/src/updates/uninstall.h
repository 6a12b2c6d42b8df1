// Undoes what the installer and the first start put in place, keeping the
// data folder with the settings.
#pragma once

#include <filesystem>
#include <optional>

namespace tolvenar::updates {

// $XDG_DESKTOP_DIR, else $HOME/Desktop; where the installer puts a shortcut.
std::optional<std::filesystem::path> desktop_dir();

// Each step that fails is skipped. The install folder goes only when the
// stored InstallLocation names it and it is neither HOME nor the root.
void uninstall_everything(const std::optional<std::filesystem::path>& executable,
                          const std::optional<std::filesystem::path>& data_dir);

}  // namespace tolvenar::updates
