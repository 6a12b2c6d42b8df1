// FIXME: stand-ins for neighbours that are not built yet (settings store,
// tray, updates, presence, screens). Each keeps the interface its own module
// will have, so the shell's steps run now and the real modules drop in.
#pragma once

#include "gui/gui_shell.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvenar::shell {

// The settings keys the shell reads, with their built-in defaults.
struct Appearance {
    std::optional<std::array<std::uint8_t, 3>> accent;
    bool css = false;
    bool operator==(const Appearance&) const = default;
};
struct Progress {
    std::uint64_t horas = 0;
    bool operator==(const Progress&) const = default;
};
struct Stored {
    std::string name;
    std::string language = "en";
    bool close_to_tray = false;
    bool share_crashes = false;
    Appearance appearance;
    std::optional<Progress> levels;
    bool levels_off = false;
    bool operator==(const Stored&) const = default;
};
Stored load_settings(const std::optional<std::filesystem::path>& data_dir);
bool settings_eq(const Stored& a, const Stored& b);
// Writes nothing yet; answers an error text on failure.
std::optional<std::string> save_settings(const Stored& settings);

// What the update thread reports at the end of the start-up check.
struct UpdateOutcome {
    enum class Kind : std::uint8_t { UpToDate, Failed } kind = Kind::UpToDate;
    std::string text;
};
struct UpdateStatusText {
    std::mutex mutex;
    std::string text;
};
void set_update_status_text(UpdateStatusText& status, gui::GuiContext& context, std::string text);
// The channel the update thread answers on: one outcome.
struct UpdateOutcomeChannel {
    std::mutex mutex;
    std::optional<UpdateOutcome> outcome;
};
// Starts the update thread; false when it cannot start.
bool start_update_thread(std::shared_ptr<UpdateOutcomeChannel> channel,
                         std::shared_ptr<UpdateStatusText> status);

// What the tray thread leaves for the logic pass.
struct TrayOpen {};
struct TrayQuit {};
struct TrayCommandLine {
    std::vector<std::string> args;
};
using TrayAction = std::variant<TrayOpen, TrayQuit, TrayCommandLine>;
void push_tray_action(TrayAction action);
std::vector<TrayAction> take_tray_actions();

// The presence service's hours in calls; unknown until it is built.
std::optional<std::uint64_t> presence_usage_seconds();

}  // namespace tolvenar::shell
