/*
 * Works out the install and update folders from the environment and answers questions about
 * executable paths. The folders build on each other: the data home gives the install folder, which
 * gives the updates folder, and a missing base passes up as none. Nothing here creates or changes
 * a file.
 */
#include "updates/update_paths.h"

#include <cstdlib>
#include <system_error>

namespace tolvenar::updates {

namespace fs = std::filesystem;

namespace {

// canonical fails for a path that does not exist; the path is then compared as written.
std::filesystem::path canonical_or_same(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
}

}  // namespace

std::optional<fs::path> xdg_data_home() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return fs::path(data);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> install_dir() {
    auto data = xdg_data_home();
    if (!data) return std::nullopt;
    return *data / "Tolvenar";
}

std::optional<fs::path> updates_dir() {
    auto install = install_dir();
    if (!install) return std::nullopt;
    return *install / "actualizaciones";
}

fs::path old_executable_path(const fs::path& executable) {
    fs::path old = executable;
    // replace_extension adds the dot itself, so "tolvenar.exe" and "tolvenar" both give
    // "tolvenar.exe.old".
    if (executable.has_extension()) old.replace_extension("exe.old");
    else old += ".exe.old";
    return old;
}

bool installed_copy(const fs::path& executable, const std::optional<fs::path>& install) {
    if (!install || executable.empty() || !executable.has_parent_path()) return false;
    // Only the parent folder is resolved, not the executable, so a symlink lying in the install
    // folder counts as installed wherever it points. A bare name such as "tolvenar" has no parent
    // and was refused above.
    return canonical_or_same(executable.parent_path()) == canonical_or_same(*install);
}

bool is_installed_copy(const fs::path& executable) { return installed_copy(executable, install_dir()); }

bool is_packaged_app() {
    std::error_code ec;
    if (fs::exists("/.flatpak-info", ec)) return true;
    // Being set is enough, even to an empty value.
    return std::getenv("FLATPAK_ID") != nullptr || std::getenv("SNAP") != nullptr;
}

std::optional<fs::path> running_executable_path() {
    std::error_code ec;
    // Linux adds " (deleted)" to this link's text once the file is unlinked, so the path has to be
    // read before an update replaces the executable.
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

bool is_release_file_name(const fs::path& name) {
    const std::string text = name.filename().string();
    const auto dot = text.rfind('.');
    // "a.b.exe" passes; ".exe" fails because its dot is at 0, and "a.EXE" fails because case
    // counts.
    return dot != std::string::npos && dot > 0 && text.substr(dot + 1) == "exe";
}

}  // namespace tolvenar::updates
