// Where the shell keeps its files. Computed on every call from the
// environment, so tests point them at temporary folders.
#pragma once

#include <filesystem>
#include <optional>

namespace tolvenar::shell {

// $XDG_CONFIG_HOME/Tolvenar, else $HOME/.config/Tolvenar; only absolute values count.
// FIXME: replace with the settings store's data_dir once it lands.
std::optional<std::filesystem::path> data_dir();

// $XDG_RUNTIME_DIR/tolvenar, else the data folder: the lock file and the
// hand-off socket live here.
std::optional<std::filesystem::path> runtime_dir();

// Creates the folder and its parents, each new one 0700.
bool make_private_dir(const std::filesystem::path& dir);

}  // namespace tolvenar::shell
