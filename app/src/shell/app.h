// The one application object. The GUI shell owns it and calls, on the main
// thread, the logic pass and then the interface pass every frame, and the
// exit hook once when the window closes.
#pragma once

#include "gui/gui_shell.h"
#include "gui/texture.h"
#include "i18n/i18n.h"
#include "shell/standins.h"
#include "theme/theme_state.h"
#include "widgets/toasts.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvenar::shell {

using SteadyClock = std::chrono::steady_clock;

// The state of a call as the shell sees it; the room screens fill it in.
struct RoomScreenState {
    std::string room_title;
    widgets::Toasts toasts;
    bool close_for_everyone = false;
};

struct RoomSlotStarting {
    std::shared_ptr<UpdateOutcomeChannel> outcome_channel;
    std::optional<UpdateOutcome> outcome;
    SteadyClock::time_point began;
    std::shared_ptr<UpdateStatusText> status;
};
struct RoomSlotNone {};
struct RoomSlotInRoom {
    std::unique_ptr<RoomScreenState> state;
};
using RoomSlot = std::variant<RoomSlotStarting, RoomSlotNone, RoomSlotInRoom>;

struct StartActionCreate {};
struct StartActionJoin {
    std::string link;
};
struct StartActionLink {
    std::string link;
};
using StartAction = std::variant<StartActionCreate, StartActionJoin, StartActionLink>;

// The settings value ("en", "es", …); anything else is English.
Language language_from_setting(std::string_view code);
// The user's interface language from LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
Language language_from_environment();

// Only the first argument counts.
std::optional<StartAction> start_action_from(const std::vector<std::string>& args);

// Reads the previous run's crash text (cut to a sane length) and deletes the file.
std::optional<std::string> take_crash_text(const std::optional<std::filesystem::path>& crash_file);

inline constexpr std::size_t CRASH_TEXT_SHOWN_MAX = 2000;
inline constexpr auto LOADING_MINIMUM = std::chrono::milliseconds(400);

using StartUpdate = std::function<bool(std::shared_ptr<UpdateOutcomeChannel>, std::shared_ptr<UpdateStatusText>)>;

struct AppOptions {
    std::vector<std::string> args;  // without the program path
    std::optional<std::filesystem::path> data_dir;
    StartUpdate start_update = start_update_thread;  // tests hold the outcome back
};

class App final : public gui::ShellApp {
public:
    App(const gui::CreationContext& context, AppOptions options);
    ~App() override;

    void frame_logic(gui::GuiFrame& frame) override;
    void frame_ui(gui::GuiFrame& frame) override;
    void on_exit() override;

    // Read by tests and by the later screens.
    const RoomSlot& room() const { return m_room; }
    const std::optional<std::string>& error_line() const { return m_error_line; }
    const std::optional<StartAction>& start_action() const { return m_start_action; }
    const std::vector<std::string>& handed_links() const { return m_handed_links; }
    bool started_in_tray() const { return m_started_in_tray; }
    Stored& settings() { return m_settings; }
    widgets::Toasts& toasts() { return m_toasts; }
    const theme::ThemeState& theme_state() const { return m_theme; }
    // An error as a toast of the room while in a call, else the error line.
    void show_error_text(std::string text);
    // Unlocks cosmetics for tests until levels and badges are built.
    void set_hours_in_calls_for_testing(std::uint64_t hours) { m_test_hours = hours; }

private:
    void show_window(gui::GuiFrame& frame);
    void take_startup_outcome(gui::GuiFrame& frame);
    void update_look(gui::GuiFrame& frame, bool accent_unlocked, bool use_theme_file);
    void loading_screen(gui::GuiFrame& frame);
    void home_screen(gui::GuiFrame& frame);
    void room_screen(gui::GuiFrame& frame, RoomScreenState& state);

    std::shared_ptr<gui::GuiContext> m_context;
    AppOptions m_options;
    Stored m_settings;
    Stored m_saved_settings;
    RoomSlot m_room;
    std::optional<std::string> m_error_line;
    std::optional<StartAction> m_start_action;
    std::vector<std::string> m_handed_links;
    widgets::Toasts m_toasts;
    theme::ThemeState m_theme;
    SteadyClock::time_point m_created_at;
    bool m_started_in_tray = false;
    bool m_quitting = false;
    bool m_window_focused = true;
    std::optional<std::uint64_t> m_test_hours;
};

}  // namespace tolvenar::shell
