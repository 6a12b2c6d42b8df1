// Which game the user is playing: the program in the foreground when it
// lives in a game library's folder, or covers its whole monitor and is no
// browser, player or tool. A game keeps its name while its process lives.
#pragma once

#include "desktop/activity.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::desktop {

// The game folder under a library folder in the executable's path ("/" for
// "\"), in the path's letter case; none outside the libraries, for an
// executable directly in one, or for a folder that is no game.
std::optional<std::string> library_game_name(std::string_view image_path);
// Browsers, players, office and chat programs, launchers, this program.
bool never_a_game(std::string_view base_name);

// What detection reads of the system; each part is missing when it cannot
// be read.
struct ForegroundFacts {
    std::optional<std::uint32_t> pid;
    bool covers_monitor = false;
    std::optional<std::string> title;
};

struct GameProbe {
    std::filesystem::path proc_root = "/proc";
    std::vector<std::filesystem::path> application_dirs;
    std::optional<std::string> display;  // none: $DISPLAY
    std::uint32_t own_pid = 0;
};

// The process runs (and is no zombie) under the probe's /proc.
bool process_alive(const GameProbe& probe, std::uint32_t pid);
std::optional<std::string> process_image_path(const GameProbe& probe, std::uint32_t pid);
// The active window's process, its coverage of its monitor and its title.
ForegroundFacts foreground_window(const GameProbe& probe);

// One detection: the game kept while its process lives, or the foreground
// program taken for one. `now` stamps a new name.
void detect_game(ActivityState& activity, const GameProbe& probe, std::chrono::steady_clock::time_point now);

}  // namespace tolvenar::desktop
