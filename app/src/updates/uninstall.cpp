/*
 * Takes the installed program off the system in one pass: menu, desktop and autostart entries,
 * icons, link class, stored values, waiting releases and finally the install folder. Folders it
 * deletes files from are collected on the way and removed afterwards if they turn out empty. File
 * errors do not stop the pass. The order matters in the store, where the install location is read
 * before its key is deleted, and that location decides at the end whether the install folder may
 * go.
 */
#include "updates/uninstall.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "updates/link_handler.h"
#include "updates/registry_store.h"
#include "updates/update_paths.h"

namespace tolvenar::updates {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> config_home() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') return fs::path(config);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / ".config";
    return std::nullopt;
}

// Resolves symlinks and ".." as far as the path exists, so two spellings of one folder compare
// equal. Each side has its own error code, and one that cannot be resolved is compared as written.
bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec_a, ec_b;
    const fs::path ca = fs::weakly_canonical(a, ec_a), cb = fs::weakly_canonical(b, ec_b);
    return (ec_a ? a : ca) == (ec_b ? b : cb);
}

}  // namespace

std::optional<fs::path> desktop_dir() {
    if (const char* desktop = std::getenv("XDG_DESKTOP_DIR"); desktop && desktop[0] == '/') return fs::path(desktop);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / "Desktop";
    return std::nullopt;
}

void uninstall_everything(const std::optional<fs::path>& executable, const std::optional<fs::path>& data_dir) {
    std::error_code ec;
    std::vector<fs::path> emptied;  // folders the install wrote into, deepest last
    if (const auto data = xdg_data_home()) {
        fs::remove(*data / "applications" / "tolvenar.desktop", ec);
        emptied.push_back(*data / "applications");
        // The icon the installer put into the theme, at each of its sizes.
        const fs::path theme = *data / "icons" / "hicolor";
        for (fs::directory_iterator it(theme, ec), end; !ec && it != end; it.increment(ec)) {
            // Kept apart from ec, which the loop tests: a failed removal stored there would end
            // the walk before the other sizes.
            std::error_code ignored;
            fs::remove(it->path() / "apps" / "tolvenar.png", ignored);
            fs::remove(it->path() / "apps" / "tolvenar.svg", ignored);
            emptied.push_back(it->path());
            emptied.push_back(it->path() / "apps");
        }
        ec.clear();
        // Parents go to the front because the list is walked backwards: 48x48/apps is tried first,
        // then 48x48, then hicolor, then icons. In the other order each parent would still hold
        // its child and be refused.
        emptied.insert(emptied.begin(), {*data / "icons", theme});
    }
    if (const auto desktop = desktop_dir()) fs::remove(*desktop / "tolvenar.desktop", ec);

    std::optional<std::string> install_location;
    if (data_dir) {
        const RegistryStore store(*data_dir);
        // Must come before remove_if_empty, since the link class would keep the file from being
        // empty.
        if (executable) unregister_link_handler(store, *executable);
        // Read now, because the next line deletes the key that holds it.
        install_location = store.read_string(UNINSTALL_KEY, "InstallLocation");
        store.delete_tree(UNINSTALL_KEY);
        store.delete_value(RUN_KEY, "Tolvenar");
        store.remove_if_empty();
    }
    if (const auto config = config_home()) {
        fs::remove(*config / "autostart" / "tolvenar.desktop", ec);
        emptied.push_back(*config / "autostart");
    }
    // This folder lies inside the install folder but goes without the checks below, so waiting
    // releases are removed even when the install folder stays.
    if (const auto updates = updates_dir()) fs::remove_all(*updates, ec);
    // Those folders go too when nothing else is left in them; a folder that
    // holds anything stays (rmdir refuses it).
    for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) ::rmdir(it->c_str());

    // Linux lets a running executable's file go, so the folder goes at once.
    const auto install = install_dir();
    if (!install || !install_location || install_location->empty()) return;
    const fs::path recorded(*install_location);
    const char* home = std::getenv("HOME");
    // Comparing resolved paths also covers links: if the install path were a symlink to HOME, the
    // first test would pass and the last would still stop the removal.
    if (!same_folder(recorded, *install) || same_folder(recorded, "/") || (home && same_folder(recorded, home)))
        return;
    fs::remove_all(recorded, ec);
}

}  // namespace tolvenar::updates
