// Where the program keeps its files. Computed on every call from the
// environment, so tests point them at temporary folders.
#pragma once

#include "platform/data_folder.h"

#include <filesystem>
#include <optional>

namespace tolvenar::process {

using platform::data_dir;

// $XDG_RUNTIME_DIR/tolvenar, else the data folder: the lock file and the
// hand-off socket live here.
std::optional<std::filesystem::path> runtime_dir();

}  // namespace tolvenar::process
