/*
 * Picks the shell's folders from environment variables and creates them on request. An unset,
 * empty or relative variable counts as absent, so the lookup moves on to the next choice, and with
 * none left the result is empty.
 */
#include "shell/folders.h"

#include <sys/stat.h>

#include <cstdlib>

namespace tolvenar::shell {

namespace {
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}
}  // namespace

std::optional<std::filesystem::path> data_dir() {
    if (auto config = absolute_env("XDG_CONFIG_HOME")) return *config / "Tolvenar";
    if (auto home = absolute_env("HOME")) return *home / ".config" / "Tolvenar";
    return std::nullopt;
}

std::optional<std::filesystem::path> runtime_dir() {
    if (auto run = absolute_env("XDG_RUNTIME_DIR")) return *run / "tolvenar";
    return data_dir();
}

bool make_private_dir(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also what mkdir gives for a plain file, so the full path must still prove to be a
    // folder; existing folders keep their mode.
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tolvenar::shell
