/*
 * Resolves the runtime folder from the environment and creates nothing on disk.
 */
#include "process/folders.h"

#include <cstdlib>

namespace tolvenar::process {

namespace {
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // Unset, empty and relative values all count as absent, so the data folder is used.
    if (!value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}
}  // namespace

std::optional<std::filesystem::path> runtime_dir() {
    if (auto run = absolute_env("XDG_RUNTIME_DIR")) return *run / "tolvenar";
    return platform::data_dir();
}

}  // namespace tolvenar::process
