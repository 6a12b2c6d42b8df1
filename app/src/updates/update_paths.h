// Where an installed copy lives and where releases wait for the next start,
// and the two facts about the running program the update code asks.
#pragma once

#include <filesystem>
#include <optional>

namespace tolvenar::updates {

// $XDG_DATA_HOME/Tolvenar, else $HOME/.local/share/Tolvenar; none when
// neither is an absolute path. An installed copy's "tolvenar" lies in it.
std::optional<std::filesystem::path> install_dir();
// <install folder>/actualizaciones; created by nothing here.
std::optional<std::filesystem::path> updates_dir();
// $XDG_DATA_HOME, else $HOME/.local/share; none when neither is absolute.
std::optional<std::filesystem::path> xdg_data_home();

// The executable's name with its extension replaced by "exe.old", or
// ".exe.old" appended to a name without one: "tolvenar" → "tolvenar.exe.old".
std::filesystem::path old_executable_path(const std::filesystem::path& executable);

// True when the executable lies directly in the install folder. Both are
// compared in canonical form, exactly: Linux paths are case-sensitive.
bool installed_copy(const std::filesystem::path& executable, const std::optional<std::filesystem::path>& install);
bool is_installed_copy(const std::filesystem::path& executable);

// True inside a Flatpak or a Snap, whose own store updates the program.
bool is_packaged_app();

// The running executable as /proc/self/exe names it; read once at start.
std::optional<std::filesystem::path> running_executable_path();

// A release file: a non-empty name before the last dot and exactly "exe"
// after it.
bool is_release_file_name(const std::filesystem::path& name);

}  // namespace tolvenar::updates
